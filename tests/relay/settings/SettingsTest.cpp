/*
 * Tests settings start-up against the process's settings store. CreateRegistryDefaults writes each
 * key's values in a fixed order and fills only values that read empty. GetEvnRegConfig loads the
 * INFO values into EnvRegConfig at their field widths, applies fallbacks and logs them.
 * GetDefaultPosUniqueNo accepts only a sixteen-character value. The fixture pins the clock, which
 * fixes the FIXPOSUNIQUENO default, and ExpectKey compares a key's values in creation order
 * against the full expected list.
 */
#include "relay/core/Settings.h"

#include "platform/Clock.h"
#include "relay/core/CommonFn.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "tests/relay/settings/SettingsStoreUtil.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <utility>
#include <vector>

using namespace settingstest;

namespace {

const std::string kInfo = kRegKeyInfo;
const std::string kProduct = kRegKeyProduct;

class SettingsTest : public ::testing::Test
{
protected:
    // The hour, minute and second 09, 05 and 07 become the default FIXPOSUNIQUENO 090507.
    void SetUp() override { qx::SetFixedNowLocal(2025, 1, 31, 9, 5, 7, 42); }
    // Restores the real clock so later tests do not inherit the fixed time.
    void TearDown() override { qx::ResetClock(); }
};

using Expected = std::vector<std::pair<std::string, qx::RegValue>>;

// Names, types and bytes of a key's values in creation order, and nothing else.
void ExpectKey(const std::string& key, const Expected& expected)
{
    SCOPED_TRACE(key);
    std::vector<qx::RegNamedValue> values;
    ASSERT_EQ(Store().EnumValues(key, values), qx::StoreStatus::Ok);
    // Comparing the count first means an extra or missing value fails the key outright.
    ASSERT_EQ(values.size(), expected.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(values[i].name, expected[i].first);
        EXPECT_EQ(values[i].value, expected[i].second);
    }
}

} // namespace

TEST_F(SettingsTest, DefaultsOnAnEmptyStoreInTheirOrder)
{
    CreateRegistryDefaults();

    // The list is in creation order, so a reordered default fails as well as a changed one.
    ExpectKey(kInfo, {
                         {"SERVER_IP", Sz("127.0.0.1")},
                         {"SERVER_PORT", Dword(11721)},
                         {"SCREENINFO", Dword(0)},
                         {"SHANDLE", Dword(0)},
                         {"CHANDLE", Dword(0)},
                         {"KEY_EVNET", Dword(1)},
                         {"EMV_CHECK", Dword(1)},
                         {"LABEL_CHECK", Dword(0)},
                         {"LOG_SAVE", Dword(7)},
                         {"LOG_LEVEL", Sz("INFOM")},
                         {"LOG_TID", Sz("0000000000")},
                         {"LOG_MACADR", Sz("000000000000")},
                         {"ANTICANKIND", Dword(1)},
                         {"CARDWAITTIME", Dword(30)},
                         {"FIXPOSUNIQUENO", Sz("090507")},
                         {"TRANSUNIQUENO", Dword(1)},
                         {"EASYICADDCHK", Dword(1)},
                         {"SOLOPAYMENT", Dword(0)},
                         {"SHOPNAME", Sz(std::string(30, ' '))},
                         {"SHOPTID", Sz(std::string(10, ' '))},
                         {"SIGNPATH", Dword(0)},
                         {"PDLLFOCUS", Dword(1)},
                         {"DMFOCUS", Dword(1)},
                         {"PMULTYCHK", Dword(0)},
                         {"PDMAEXEC", Dword(1)},
                         {"CHKDATE", Sz("19000101")},
                         {"CHKUPD", Dword(0)},
                         {"AUTOUPD", Dword(0)},
                         {"DISPTIME", Dword(15)},
                         {"HTTP_FUNCTION_USE", Dword(0)},
                         {"HTTPS_OR_HTTP_USE", Dword(0)},
                         {"HTTP_SECURE_PORT", Dword(6443)},
                         {"HTTP_PORT", Dword(6444)},
                     });

    // The integrity key holds its index at 0, followed by ten empty record slots.
    Expected integrity = {{"INTEGRITY_INDEX", Dword(0)}};
    for (int n = 0; n <= 9; ++n)
        integrity.push_back({"INTEGRITY" + std::to_string(n), Sz("")});
    ExpectKey(kProduct + "\\INTEGRITY", integrity);

    // The three device-info keys get identical defaults.
    for (const char* slot : {"1", "2", "3"})
        ExpectKey(kProduct + "\\DEVICEINFO" + slot, {
                                                        {"PORT", Dword(0)},
                                                        {"BAUDRATE", Dword(38400)},
                                                        {"MAINPAD", Dword(0)},
                                                        {"IC", Sz("0")},
                                                        {"NFC", Sz("0")},
                                                        {"QR", Sz("0")},
                                                        {"SIGN", Sz("0")},
                                                        {"CERTIFIED", Sz("0")},
                                                        {"CARDEVENT", Sz("0")},
                                                        {"KIOSK", Sz("0")},
                                                        {"CERTNO_HW", Sz("################")},
                                                        {"SERIALNO", Sz("0000000000")},
                                                        {"SWVERSION", Sz("0000000000")},
                                                        {"PKVERSION", Sz("00")},
                                                    });

    Expected posInfo; // no POSCOUNT until the table is first saved
    for (int n = 1; n <= 25; ++n)
        posInfo.push_back({"POSINFO" + std::to_string(n), Sz("")});
    ExpectKey(kProduct + "\\POSINFO", posInfo);

    EXPECT_FALSE(Stored(kInfo, "DEFAULTPOSUNIQUENO")) << "an installation setting, never defaulted";
}

TEST_F(SettingsTest, DefaultsFillOnlyWhatReadsEmpty)
{
    // An empty text counts as empty and is replaced with the default.
    Put(kInfo, "LOG_LEVEL", Sz(""));
    // A stored DWORD of 0 is kept, so zero does not count as empty for DWORDs.
    Put(kInfo, "KEY_EVNET", Dword(0));
    Put(kInfo, "SERVER_IP", Sz("10.1.2.3"));
    CreateRegistryDefaults();
    EXPECT_EQ(Stored(kInfo, "LOG_LEVEL"), Sz("INFOM"));
    EXPECT_EQ(Stored(kInfo, "KEY_EVNET"), Dword(0));
    EXPECT_EQ(Stored(kInfo, "SERVER_IP"), Sz("10.1.2.3"));
    EXPECT_EQ(Stored(kInfo, "FIXPOSUNIQUENO"), Sz("090507"));

    // A later start at another time keeps the first start's prefix.
    qx::SetFixedNowLocal(2025, 2, 1, 23, 59, 58);
    CreateRegistryDefaults();
    // The prefix is already stored, so a second run at another time leaves 090507.
    EXPECT_EQ(Stored(kInfo, "FIXPOSUNIQUENO"), Sz("090507"));
}

TEST_F(SettingsTest, RecordLoadsWithTheFieldWidths)
{
    CreateRegistryDefaults();
    // A short LOG_TID is padded with spaces to ten characters on load.
    Put(kInfo, "LOG_TID", Sz("12345"));
    Put(kInfo, "SHOPNAME", Sz(std::string(30, 'N') + "CUT"));
    // Cut to the 15-character field, which drops the final 1.
    Put(kInfo, "SERVER_IP", Sz("192.168.100.2001")); // 16 characters
    Put(kInfo, "SERVER_PORT", Dword(9100));
    // A wait time of 0 loads as 30, while the store keeps 0.
    Put(kInfo, "CARDWAITTIME", Dword(0));
    Put(kInfo, "FIXPOSUNIQUENO", Sz("ABCDEF"));
    Put(kInfo, "TRANSUNIQUENO", Dword(42));
    Put(kInfo, "HTTP_FUNCTION_USE", Dword(1));
    std::memset(&EnvRegConfig, 'x', sizeof EnvRegConfig); // the loader must terminate every text itself
    // LOG_MACADR and EXENM are set here and checked below to survive the load unchanged.
    std::strcpy(EnvRegConfig.LOG_MACADR, "A1B2C3D4E5F6");
    std::strcpy(EnvRegConfig.EXEPATH, "/opt/qx/");
    std::strcpy(EnvRegConfig.EXENM, "QXVelaBroker");
    SetLogThreshold(50);

    GetEvnRegConfig();

    const EnvRegRecord& c = EnvRegConfig;
    EXPECT_STREQ(c.SERVER_IP, "192.168.100.200");
    EXPECT_EQ(c.SERVER_PORT, 9100);
    EXPECT_STREQ(c.LOG_TID, "12345     ");
    EXPECT_STREQ(c.LOG_LEVEL, "INFOM");
    EXPECT_STREQ(c.SHOPNAME, std::string(30, 'N').c_str());
    EXPECT_STREQ(c.SHOPTID, "          ");
    EXPECT_STREQ(c.CHKDATE, "19000101");
    EXPECT_STREQ(c.FIXPOSUNIQUENO, "ABCDEF");
    EXPECT_EQ(c.CARDWAITTIME, 30);
    EXPECT_EQ(Stored(kInfo, "CARDWAITTIME"), Dword(0)) << "the store keeps its 0";
    EXPECT_EQ(c.KEY_EVNET, 1);
    EXPECT_EQ(c.DISPTIME, 15);
    EXPECT_EQ(c.HTTP_SECURE_PORT, 6443);
    EXPECT_STREQ(c.LOG_MACADR, "A1B2C3D4E5F6") << "the start-up's, not loaded";
    EXPECT_STREQ(c.EXENM, "QXVelaBroker");

    // The transaction number continues from the loaded prefix and counter.
    char no[kTransUniqueNoLen];
    GFTransUniqueNo(no);
    // The prefix ABCDEF plus the counter 42 as six digits, 000042, makes the 12-character number.
    EXPECT_EQ(std::string(no, sizeof no), "ABCDEF000042");

    // The log file is named for the fixed clock's day.
    std::ifstream in(LogFilePath("20250131"), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (line.find("CQXVelaBrokerDlg::GetEvnRegConfig") != std::string::npos)
            lines.push_back(line);
    // Only lines tagged with the loader's name are counted, and it logs eleven.
    ASSERT_EQ(lines.size(), 11u);
    // Keeps the message after the "];" that ends the line's prefix.
    auto text = [](const std::string& line) { return line.substr(line.find("];") + 2); };
    // The IP is logged space-padded to 16 characters.
    EXPECT_EQ(text(lines[0]), "환경설정 정보 승인 IP[192.168.100.200 ], 포트[9100]\r"_cp.str());
    EXPECT_EQ(text(lines[1]),
              "환경설정 정보 키보드 이벤트[1], 후처리 유무[1], 카드 선택 유무[0], 카드 대기 시간[30]\r"_cp.str());
    // The first HTTP flag is the loaded HTTP_FUNCTION_USE value of 1.
    EXPECT_EQ(text(lines[10]), "HTTP 연동 여부 [1, 0], HTTPS 포트 번호 [6443],  HTTP 포트 번호 [6444]\r"_cp.str());
}

TEST_F(SettingsTest, DefaultPosUniqueNoOnlyWhenSixteenCharacters)
{
    struct Row
    {
        const char* name;
        std::optional<std::string> stored;
        bool ok;
    };
    const Row rows[] = {
        {"absent", std::nullopt, false},
        {"fifteen", "ABCDEFGHIJKLMNO", false},
        {"sixteen", "ABCDEFGHIJKLMN+/", true},
        {"seventeen", "ABCDEFGHIJKLMNOPQ", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts with the value absent.
        Store().DeleteValue(kInfo, "DEFAULTPOSUNIQUENO");
        if (row.stored)
            Put(kInfo, "DEFAULTPOSUNIQUENO", Sz(*row.stored));
        // 17 bytes pre-filled with '#': a success writes exactly 16 and no terminator, and a
        // failure writes nothing.
        char out[17];
        std::memset(out, '#', sizeof out);
        // Fifteen and seventeen characters are both refused, and the sixteen-character row shows
        // that + and / are accepted.
        EXPECT_EQ(GetDefaultPosUniqueNo(out), row.ok);
        EXPECT_EQ(std::string(out, 17), row.ok ? *row.stored + "#" : std::string(17, '#'));
    }
}
