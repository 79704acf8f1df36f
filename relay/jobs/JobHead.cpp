/*
 * Writes the 96-byte request head of an approval telegram from a MsgHeadSource plus the slot's
 * device data, and tests an answer's response code.
 */
#include "relay/jobs/JobHead.h"

#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"

#include <cstring>

void WriteMsgCommonHead(char* telegram, const MsgHeadSource& source, char* nowOut)
{
    if (source.Code)
        std::memcpy(telegram + kHeadCode, source.Code, kHeadCodeWidth);
    if (source.TerminalId)
        std::memcpy(telegram + kHeadTid, source.TerminalId, kHeadTidWidth);
    // a fixed number leaves the counter as it is
    if (source.UniqueNo)
        std::memcpy(telegram + kHeadUniqueNo, source.UniqueNo, kHeadUniqueNoWidth);
    else
        GFTransUniqueNo(telegram + kHeadUniqueNo);

    DeviceInfo device;
    // Slot 0 or an unconfigured slot leaves the version and serial fields as they were, and the
    // certification number falls back to empty text.
    const bool configured = source.Slot != 0 && device.Load(source.Slot) == 1;
    if (configured) {
        device.GetSwVersion(telegram + kHeadSwVersion);
        device.GetSerialNo(telegram + kHeadSerialNo);
    }
    // the certification number and the program identification are one "%-16.16s%-16.16s"
    const char* certNo = source.CertNo ? source.CertNo : (configured ? device.CertNoHw : "");
    QXFIELD(telegram + kHeadCertNo, kHeadCertNoWidth + kHeadProgramIdWidth, "%-16.16s%-16.16s", certNo, kProgramId);

    char now[15];
    GFGetNowTime(now);
    // GFGetNowTime gives YYYYMMDDhhmmss, and skipping two characters leaves the 12-character
    // YYMMDDhhmmss.
    std::memcpy(telegram + kHeadTime, now + 2, kHeadTimeWidth);
    std::memset(telegram + kHeadFiller, ' ', kHeadFillerWidth);
    telegram[kHeadPkType] = 'R';
    if (nowOut)
        std::memcpy(nowOut, now, sizeof now);
}

bool IsAnswerSuccess(const char* answer)
{
    // A null answer counts as not successful.
    return answer && std::memcmp(answer + kAnsReply, "0000", kAnsReplyWidth) == 0;
}
