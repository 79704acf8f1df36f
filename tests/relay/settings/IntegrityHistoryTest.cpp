/*
 * Checks that SetIntegrityHistory stores one record, base64-encoded, in the INTEGRITY slot named
 * by INTEGRITY_INDEX, then moves the index one step round a ring of kIntegrityHistoryCount slots
 * and leaves every other slot empty.
 */
#include "relay/core/IntegrityHistory.h"

#include "platform/CpLiteral.h"
#include "shared/common/RegistryFn.h"
#include "tests/relay/settings/SettingsStoreUtil.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <string>

using namespace settingstest;

namespace {

// Returns the stored bytes of slot n, or an empty string when the value is absent, so absent and
// empty slots compare alike.
std::string Entry(int n)
{
    auto v = Stored(kRegKeyIntegrity, "INTEGRITY" + std::to_string(n));
    return v ? v->data : std::string();
}

std::string Base64Sz(const std::string& bytes)
{
    // Base64 of the record followed by the zero byte that a stored REG_SZ ends with.
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64().toStdString() + '\0';
}

} // namespace

TEST(IntegrityHistory, RecordsGoRoundTheRingOfTen)
{
    // the start-up chain's record: date and time, the verdict word, the reader's number (41 bytes)
    const std::string record = std::string("2026-12-15 09:30:00 ") + "성공"_cp + " ####QXREADER0001";
    ASSERT_EQ(record.size(), 41u);

    struct Row
    {
        const char* Name;
        int IndexBefore; // -1: no index stored yet
        int Written;
        DWORD IndexAfter;
    } rows[] = {
        {"fresh ring", -1, 0, 1},
        {"middle", 4, 4, 5},
        {"last entry wraps", 9, 9, 0},
        {"index out of range counts as 0", 12, 0, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        Store().DeleteKey(kRegKeyIntegrity);
        if (row.IndexBefore >= 0)
            Put(kRegKeyIntegrity, "INTEGRITY_INDEX", Dword(static_cast<std::uint32_t>(row.IndexBefore)));

        SetIntegrityHistory(record.c_str());

        EXPECT_EQ(Entry(row.Written), Base64Sz(record));
        // 41 bytes make 14 groups of three, so 56 base64 characters plus the zero byte.
        EXPECT_EQ(Entry(row.Written).size(), 56u + 1u);
        EXPECT_EQ(GFGetRegDword(kRegKeyIntegrity, "INTEGRITY_INDEX"), row.IndexAfter);
        for (int n = 0; n < kIntegrityHistoryCount; ++n) {
            if (n != row.Written) {
                EXPECT_EQ(Entry(n), "") << n;
            }
        }
    }
}
