/*
 * Builds the customer identification dialogs' inputs, runs those dialogs, and moves their answers
 * into a shared work record from which the telegram is then written. TakeCardAnswer fills the
 * record from a card dialog's answer. The clear number that TakeKeyedNumber stores is what
 * MakeCustEncInput hands to RunCustEncDlg, and TakeEncAnswer takes that dialog's answer into the
 * record. WriteCustIdTelegram reads only the record and the POS request. Every Run function sets
 * its dialog's ports back to null after DoModal.
 */
#include "relay/jobs/CustIdCommon.h"

#include "platform/CpLiteral.h"
#include "relay/core/CommonFn.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/devices/KioskMSReaderDlg.h"
#include "relay/devices/ReaderAblityDlg.h"
#include "relay/devices/ReaderCardDlg.h"
#include "relay/jobs/JobAmount.h"
#include "relay/jobs/JobBase.h"
#include "relay/jobs/JobHead.h"

#include <cstring>

namespace {

// Added to a request field's position to get its telegram position: the message number at 14 lands
// at 72.
constexpr int kBodyShift = 58;
// Pad lines sit 64 characters apart; PutLine fills only the first 16, so the rest keeps the blanks
// MakeCustPadOpenMsg set.
constexpr int kPadLineWidth = 64;

// "%-16.16s" of a text into a 64-character line whose rest stays blank.
void PutLine(char* out, const char* text)
{
    QXFIELD(out, 16, "%-16.16s", text);
}

// The software version and serial number of the slot whose device read or encrypted the number.
void TakeSlotIdentity(char* work, int slot)
{
    // Version (2 to 11) and serial (12 to 21) are adjacent, so one fill of 20 blanks covers both;
    // whatever the getters leave unwritten stays blank instead of keeping an earlier slot's
    // values.
    std::memset(work + kCiwSwVersion, ' ', kCiwSwVersionWidth + kCiwSerialNoWidth);
    CJobBase::GetSlotSwVersion(slot, work + kCiwSwVersion);
    CJobBase::GetSlotSerialNo(slot, work + kCiwSerialNo);
}

} // namespace

void MakeCustMsrOpenMsg(char* out, char approvalFlag, std::int64_t amount, const char* request, int requestLength)
{
    // The 72 bytes: 0-1 "00", 2 'M', 3 the flag, 4-17 the time, 18-29 the amount, 30-39 the
    // request's terminal id, 40-71 blank.
    std::memset(out, ' ', kCiReaderPartLen);
    std::memcpy(out, "00", 2);
    out[2] = 'M';
    out[3] = approvalFlag;
    char now[15];
    GFGetNowTime(now);
    std::memcpy(out + 4, now, 14);
    PutAmountDigits(out + 18, amount, 12);
    CopyRequestField(out + 30, request, requestLength, kCirTid, kCirTidWidth);
}

void MakeCustPadOpenMsg(char* out, const char* head, std::int64_t amount, const char* line2)
{
    std::memset(out, ' ', kCiPadPartLen);
    std::memcpy(out, head, 3);
    char text[40];
    // A negative amount is shown as 0, and a formatted text ending in '.' loses that last
    // character.
    GFFormatAmount(text, sizeof text, static_cast<double>(amount < 0 ? 0 : amount));
    const size_t len = std::strlen(text);
    if (len > 0 && text[len - 1] == '.')
        text[len - 1] = '\0';
    QXFIELD(out + 3, 16, "금액:%-11.11s"_cp, text);
    PutLine(out + 3 + kPadLineWidth, line2);
    PutLine(out + 3 + 2 * kPadLineWidth, "개인정보 처리중"_cp);
    PutLine(out + 3 + 3 * kPadLineWidth, "잠시 기다리세요"_cp);
    // The closing "02" sits at 3 + 4 × 64 = 259, so its two bytes end exactly at the 261-byte pad
    // part.
    std::memcpy(out + 3 + 4 * kPadLineWidth, "02", 2);
}

void MakeCustEncInput(const char* work, char* out)
{
    std::memset(out, ' ', kCiEncInputLen);
    // The count is capped at 72 so that the 2 length digits and the number fit the 74-byte input;
    // the two digits themselves are copied as they stand.
    int n = GFDigitsToInt(work + kCiwLength, 2);
    if (n > kCiKeyedMax)
        n = kCiKeyedMax;
    std::memcpy(out, work + kCiwLength, 2);
    if (n > 0)
        std::memcpy(out + 2, work + kCiwPlain, static_cast<size_t>(n));
}

bool TakeCardAnswer(char* work, const char* answer, int slot, int entryAt)
{
    // Fewer than 16 data digits leave the record untouched and report false.
    if (GFDigitsToInt(answer + kCiCardLength, 2) < kCiMinEncrypted)
        return false;
    // Any entry byte other than 'S' is stored as 'K'; entryAt chooses which record column receives
    // it.
    work[entryAt] = answer[kCiCardEntry] == 'S' ? 'S' : 'K';
    TakeSlotIdentity(work, slot);
    std::memcpy(work + kCiwCertNo, answer + kCiCardCertNo, kCiwCertNoWidth);
    std::memcpy(work + kCiwLength, answer + kCiCardLength, 2);
    std::memcpy(work + kCiwEncrypted, answer + kCiCardData, kCiwDataWidth);
    return true;
}

void TakeEncAnswer(char* work, const char* answer, int slot)
{
    TakeSlotIdentity(work, slot);
    std::memcpy(work + kCiwCertNo, answer + kCiEncCertNo, kCiwCertNoWidth);
    std::memcpy(work + kCiwLength, answer + kCiEncLength, 2);
    std::memcpy(work + kCiwEncrypted, answer + kCiEncData, kCiwDataWidth);
}

bool TakeKeyedNumber(char* work, const char* request, int requestLength)
{
    // The request must reach both length digits at 39 and 40, and the digits must name 1 to 72
    // characters lying inside it: length "16" needs at least 39 + 2 + 16 = 57 bytes.
    if (!request || requestLength < kCirTrack2 + 2)
        return false;
    const int n = GFDigitsToInt(request + kCirTrack2, 2);
    if (n < 1 || n > kCiKeyedMax || kCirTrack2 + 2 + n > requestLength)
        return false;
    std::memcpy(work + kCiwLength, request + kCirTrack2, 2);
    std::memcpy(work + kCiwPlain, request + kCirTrack2 + 2, static_cast<size_t>(n));
    return true;
}

void WriteCustIdHead(char* send, const char* work, const char* request, int requestLength)
{
    char certNo[kCiwCertNoWidth + 1] = {};
    std::memcpy(certNo, work + kCiwCertNo, kCiwCertNoWidth);
    MsgHeadSource head;
    head.Code = request;
    // The terminal id is passed only when the request reaches byte 14; otherwise null.
    head.TerminalId = requestLength >= kCirTid + kCirTidWidth ? request + kCirTid : nullptr;
    head.CertNo = certNo;
    WriteMsgCommonHead(send, head);
    // the reader fields are those of the device that read or encrypted the number
    std::memcpy(send + kHeadSwVersion, work + kCiwSwVersion, kCiwSwVersionWidth);
    std::memcpy(send + kHeadSerialNo, work + kCiwSerialNo, kCiwSerialNoWidth);
    // Entry at 96, length digits at 97-98, and 98 data bytes at 99 to 196, so the head ends where
    // the body begins at 197.
    send[kCitEntry] = work[kCiwEntry] == 'S' ? 'S' : 'K';
    std::memcpy(send + kCitLength, work + kCiwLength, 2);
    std::memcpy(send + kCitData, work + kCiwEncrypted, kCiwDataWidth);
}

void CopyCustIdBody(char* send, const char* request, int requestLength, int from, int width)
{
    CopyRequestField(send + from + kBodyShift, request, requestLength, from, width);
}

int WriteCustIdTelegram(char* send, int length, std::span<const CustIdField> body, const char* work,
                        const char* request, int requestLength)
{
    // Blanking first leaves every byte that no field covers as a space; the length is returned
    // unchanged.
    std::memset(send, ' ', static_cast<size_t>(length));
    WriteCustIdHead(send, work, request, requestLength);
    for (const CustIdField& f : body)
        CopyCustIdBody(send, request, requestLength, f.from, f.width);
    return length;
}

int RunCustKioskRead(CKioskMSReaderDlg& dlg, CSerialProc* serial, char* in, int inLength, char* out, int payKind)
{
    dlg.m_pSerial[0] = serial;
    dlg.InitVar();
    dlg.m_pInData = in;
    dlg.m_nInLen = inLength;
    dlg.m_pOutData = out;
    dlg.m_nJobKind = CKioskMSReaderDlg::kKindMsCardRead;
    dlg.m_nPayKind = payKind;
    dlg.m_nSetting1 = 0;
    dlg.m_nSetting2 = 0;
    dlg.m_nSetting3 = 0;
    dlg.SetShowFlag(1);
    dlg.m_nTimeLimit = EnvRegConfig.CARDWAITTIME;
    const int result = dlg.DoModal();
    dlg.m_pSerial[0] = nullptr;
    return result;
}

int RunCustCardRead(CJobBase& job, CReaderCardDlg& dlg, char* in, char* out, int screenMode)
{
    for (int slot = 1; slot <= 3; ++slot)
        dlg.m_pSerial[slot - 1] = job.SetSerialCapability(slot);
    dlg.InitVar();
    dlg.m_pInData = in;
    dlg.m_nInLen = kCiReaderPartLen;
    dlg.m_pOutData = out;
    dlg.m_nJobKind = CReaderCardDlg::kKindIcCard;
    dlg.m_nSetting1 = 1;
    dlg.m_nSetting2 = 1;
    dlg.m_nSetting3 = 1;
    dlg.SetShowFlag(1);
    dlg.m_nTimeLimit = EnvRegConfig.CARDWAITTIME;
    dlg.m_nScreenMode = screenMode;
    const int result = dlg.DoModal();
    for (auto*& serial : dlg.m_pSerial)
        serial = nullptr;
    return result;
}

int RunCustEncDlg(CReaderAblityDlg& dlg, CSerialProc* serial, const char* work, char* in, char* out)
{
    MakeCustEncInput(work, in);
    // without a certified reader the dialog refuses with its own record
    dlg.m_pSerial[0] = serial;
    dlg.InitVar();
    dlg.m_pInData = in;
    dlg.m_nInLen = kCiEncInputLen;
    dlg.m_pOutData = out;
    dlg.m_nJobKind = CReaderAblityDlg::kKindCardEnc;
    dlg.m_nSetting1 = 1;
    dlg.m_nSetting2 = 1;
    dlg.m_nSetting3 = 1;
    dlg.SetShowFlag(0);
    const int result = dlg.DoModal();
    dlg.m_pSerial[0] = nullptr;
    // The input is wiped whatever the modal result, since it held the clear number.
    GFWipeBuffer(in, kCiEncInputLen);
    return result;
}

void InitCustKioskReader(const CJobBase& job, CKioskMSReaderDlg* dlg)
{
    // A null dialog does nothing; the initialisation is sent only when the kiosk reader's slot has
    // a port, which is detached again either way.
    if (!dlg)
        return;
    dlg->m_pSerial[0] = job.Serial(CJobBase::FindKioskReaderSlot());
    if (dlg->m_pSerial[0])
        dlg->InitMsrComSend();
    dlg->m_pSerial[0] = nullptr;
}
