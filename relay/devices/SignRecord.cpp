/*
 * Locates the signature bitmap file, keeps the process-wide copy of the last signature record, and
 * turns the amount of a signature input into the prompt text of the signature screens.
 */
#include "relay/devices/SignRecord.h"

#include "platform/Paths.h"
#include "relay/core/CommonFn.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/SharedRecords.h"
#include "shared/common/RegistryFn.h"

#include <algorithm>
#include <cstring>

std::string SignFilePath()
{
    // read at every write: a change of the setting applies to the next signature
    return SignFilePathIn(GFGetRegDword(kRegKeyInfo, "SIGNPATH") == 1);
}

std::string SignFilePathIn(bool installFolder)
{
    std::string folder;
    if (installFolder) {
        folder = EnvRegConfig.EXEPATH;
        // An empty EXEPATH falls back to the installation directory, and a slash is added only
        // when the folder does not already end with one.
        if (folder.empty())
            folder = qx::InstallDir();
        if (folder.back() != '/')
            folder += '/';
    } else {
        folder = qx::HomeDir();
    }
    return folder + kSignFileName;
}

void StoreProcessSignRecord(const void* record, int length)
{
    // Zeroing first means a shorter record is followed by zeros, not by the previous signature; a
    // negative length clamps to 0 and copies nothing.
    std::memset(SignDataRecord, 0, sizeof SignDataRecord);
    const int n = std::clamp(length, 0, kSignDataRecordSize);
    if (record && n > 0)
        std::memcpy(SignDataRecord, record, static_cast<std::size_t>(n));
}

int SignInputAmount(const char* input)
{
    return input ? GFDigitsToInt(input + kSignInputAmountAt, kSignInputAmountWidth) : 0;
}

std::string SignAmountText(int amount)
{
    char text[32];
    GFFormatAmount(text, sizeof text, static_cast<double>(amount));
    std::string out = text;
    // A trailing point left by the formatter is dropped, so 15000 reads "15,000".
    if (!out.empty() && out.back() == '.')
        out.pop_back();
    return out;
}

QString SignPromptLine(const char* input)
{
    const int amount = SignInputAmount(input);
    if (amount <= 0)
        return QStringLiteral("서명하세요");
    return QStringLiteral("금액:%1원 서명하세요").arg(QString::fromLatin1(SignAmountText(amount).c_str()));
}
