/*
 * Runs one reader-based code read for the QR payment jobs and checks what comes back.
 * RunQrCodeRead builds the 72-byte card-read input with SetQrReadReq and hands each device slot to
 * a shared CReaderCardDlg through SetQrSerialCapability. It shows the dialog modally and passes
 * its output to SetQrReadRes, which validates the entry kind and the code length, then copies the
 * code into the POS request and the reader identity. The amount helpers read request digits by
 * their low four bits, and MakeQrJobConfig fills the common job table of the QR jobs. The dialog
 * object lives in the job's pointer held by QrReadStep and is reused across reads.
 */
#include "relay/jobs/QrCodeRead.h"

#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/SerialProc.h"
#include "relay/devices/ReaderCardDlg.h"
#include "relay/jobs/JobBase.h"

#include <cstring>

namespace {

// Width of every amount field QrAmountField reads; the same 12 digits the card-read input's amount
// holds.
constexpr int kAmountWidth = 12;

} // namespace

std::int64_t QrAmountField(const char* request, int requestLength, int at)
{
    std::int64_t value = 0;
    if (!request || at < 0)
        return 0;
    // The loop stops at the request's end. A field starting 5 bytes before the end yields only
    // those 5 digits. "000000001234" gives 1234, and a blank (0x20) adds 0 because its low four
    // bits are 0.
    for (int i = 0; i < kAmountWidth && at + i < requestLength; ++i)
        value = value * 10 + (request[at + i] & 0x0F);
    return value;
}

bool IsQrCapable(const DeviceInfo& device)
{
    return device.HasQr != 0;
}

JobClassConfig MakeQrJobConfig(const char* className, int jobCode, int stepCount, const UINT* stepMessages,
                               const int* successors)
{
    JobClassConfig c;
    c.ClassName = className;
    c.JobCode = jobCode;
    c.Result = JobResultMsg::Auth;
    c.Form = JobMainForm::Advance;
    c.StepCount = stepCount;
    c.StepMessages = stepMessages;
    c.Successors = successors;
    c.NeedsDeadline = true;
    c.UsesDevices = true;
    c.StartText = "QR-Code 처리 Class 시작"_cp;
    c.NullPointerText = "QR-Code 요청 송/수신 포인트 버퍼 NULL Error"_cp;
    c.PortOpenText = "QR-Code 요청 리더기 시리얼 통신 연결 Error"_cp;
    c.DeadlineText = "데몬 처리 전체 시간 초과 오류"_cp;
    c.PortCounts = IsQrCapable;
    return c;
}

bool IsQrCodeEntryKind(char kind)
{
    return kind == 'B' || kind == 'Q' || kind == 'K';
}

std::int64_t QrTotalAmount(const char* request, int requestLength, int amountAt, int taxAt, int serviceAt)
{
    if (!request)
        return 0;
    // Each field holds at most 999999999999, so the sum of three stays well inside 64 bits;
    // SetQrReadReq is what refuses a sum above 12 digits.
    return QrAmountField(request, requestLength, amountAt) + QrAmountField(request, requestLength, taxAt) +
           QrAmountField(request, requestLength, serviceAt);
}

void QrPutWithin(char* answer, int answerLength, int at, const char* text, int width)
{
    // room is what is left of the answer from at onward. When at is at or past the end nothing is
    // written. Otherwise the copy is cut to the smaller of room and width: answerLength 100, at 95
    // and width 10 copy 5 characters.
    const int room = answerLength - at;
    if (room > 0)
        std::memcpy(answer + at, text, static_cast<size_t>(room < width ? room : width));
}

bool SetQrReadReq(char* input, bool payment, std::int64_t total, const char* tid, char* errRecord)
{
    // three 12-digit fields can sum past what the input's 12 digits hold
    if (total < 0 || total > kQrMaxReadTotal) {
        GFSetErrMsg(8202, "요청 금액 범위 오류"_cp, errRecord);
        return false;
    }
    // Blanks first, so the bytes set by none of the steps below (after the TID up to byte 72) go
    // out as spaces.
    std::memset(input, ' ', kQrReadReqLen);
    std::memcpy(input + kQrInKind, "00", 2);
    input[kQrInMode] = 'I';
    input[kQrInCancel] = payment ? '0' : '1';
    // Sized for GFGetNowTime's 14 characters plus one more byte; only the first 14 are copied into
    // the input.
    char now[15];
    GFGetNowTime(now);
    std::memcpy(input + kQrInTime, now, 14);
    // the digits by hand: no format of a 32-bit value is involved
    std::int64_t rest = total;
    // Digits are filled from the right with leading zeros, so total 12345 becomes "000000012345".
    // The range check above keeps the total within 12 digits.
    for (int i = kQrInAmountWidth - 1; i >= 0; --i) {
        input[kQrInAmount + i] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    }
    // Without a TID the field stays blank.
    if (tid)
        std::memcpy(input + kQrInTid, tid, kQrInTidWidth);
    return true;
}

CSerialProc* SetQrSerialCapability(CJobBase& job, int slot)
{
    DeviceInfo device;
    // A slot whose configuration does not load (Load not returning 1) takes no part in the read.
    if (device.Load(slot) != 1)
        return nullptr;
    CSerialProc* serial = job.Serial(slot);
    if (!serial || !serial->m_bOpen.load())
        return nullptr;
    // a code read offers only the QR interface, whatever else the reader has
    serial->m_szReadMode[0] = 'I';
    serial->m_szReadMode[1] = 'N';
    // A slot without QR still has its third mode byte set to "Q" on its open serial object, but
    // the dialog receives nullptr for it.
    if (!device.HasQr) {
        serial->m_szReadMode[2] = 'Q';
        return nullptr;
    }
    return serial;
}

int SetQrCertifiedIdentity(char* identity)
{
    const int slot = CJobBase::FindCertifiedSlot();
    if (slot == 0)
        return 0;
    // Only the fields at offsets 0, 10 and 20 are written; the unique-number field at 36 keeps
    // what it held.
    CJobBase::GetSlotSwVersion(slot, identity + kQrIdSwVersion);
    CJobBase::GetSlotSerialNo(slot, identity + kQrIdSerialNo);
    CJobBase::GetSlotCertNo(slot, identity + kQrIdCertNo);
    return slot;
}

int SetQrReadRes(const QrReadConfig& config, const char* answer, int answerLength, int slot, char* request,
                 int requestLength, char* identity, char* errRecord)
{
    const std::string fn = std::string(config.ClassName) + "::SetQrReadRes";
    // The answer must reach the entry-kind byte at offset 16 before that byte is read. With
    // CheckEntryKind off, any kind byte passes.
    if (answerLength <= kQrAnsEntryKind || (config.CheckEntryKind && !IsQrCodeEntryKind(answer[kQrAnsEntryKind]))) {
        GFSetErrMsg(8204, "QR코드 외 데이터 수신 Error"_cp, errRecord);
        return 0;
    }
    // Below 167 bytes the four length digits at 163 are not read, and -1 forces the length error
    // below.
    const int length = answerLength >= kQrAnsCode ? GFDigitsToInt(answer + kQrAnsCodeLength, 4) : -1;
    // the code must also lie within what the reader sent
    if (length < config.MinLength || length > config.MaxLength || kQrAnsCode + length > answerLength) {
        QXLOG('W', fn.c_str(), "QR코드 길이[%d] 오류"_cp, length);
        GFSetErrMsg(8204, "QR코드 수신데이터 길이 Error"_cp, errRecord);
        return 0;
    }
    // A KindAt of -1, or one beyond the request, skips the kind copy. With KindKAsB an answered
    // "K" is stored as "B"; other kinds are stored as sent.
    if (config.KindAt >= 0 && config.KindAt < requestLength)
        request[config.KindAt] = config.KindKAsB && answer[kQrAnsEntryKind] == 'K' ? 'B' : answer[kQrAnsEntryKind];
    // characters after a shorter code keep what the POS sent
    const int room = requestLength - config.CodeAt;
    // Example: code length 18, CodeWidth 24, CodeAt 39 and requestLength 50 give a room of 11, so
    // 11 characters are copied and the code is cut at the request's end.
    const int count = length < config.CodeWidth ? length : config.CodeWidth;
    if (room > 0)
        std::memcpy(request + config.CodeAt, answer + kQrAnsCode, static_cast<size_t>(count < room ? count : room));
    // The identity takes the answering slot's versions, but its certification number comes from
    // the answer's first 16 bytes, not from the slot.
    CJobBase::GetSlotSwVersion(slot, identity + kQrIdSwVersion);
    CJobBase::GetSlotSerialNo(slot, identity + kQrIdSerialNo);
    std::memcpy(identity + kQrIdCertNo, answer + kQrAnsCertNo, kQrIdCertNoWidth);
    return 1;
}

int RunQrCodeRead(const QrReadConfig& config, QrReadStep& step)
{
    CJobBase& job = *step.Job;
    // The whole output buffer is cleared, so after a short answer the rest reads as zeros, not as
    // a previous read.
    std::memset(step.DevOut, 0, CJobBase::kBufferSize);
    if (!SetQrReadReq(step.DevIn, step.Payment, step.Total, step.Tid, step.ErrRecord))
        return 0;
    // The dialog is made once and kept in the job's pointer, so later reads reuse it; InitVar is
    // called on every read before the fields are set.
    if (!*step.Dialog)
        *step.Dialog = std::make_unique<CReaderCardDlg>();
    CReaderCardDlg& dlg = **step.Dialog;
    // Slots are numbered from 1, while the dialog's array is indexed from 0.
    for (int slot = 1; slot <= kDeviceSlotCount; ++slot)
        dlg.m_pSerial[slot - 1] = SetQrSerialCapability(job, slot);
    dlg.InitVar();
    dlg.m_pInData = step.DevIn;
    dlg.m_nInLen = kQrReadReqLen;
    dlg.m_pOutData = step.DevOut;
    dlg.m_nJobKind = CReaderCardDlg::kKindIcCard;
    dlg.m_nSetting1 = 1;
    dlg.m_nSetting2 = 1;
    dlg.m_nSetting3 = 1;
    dlg.SetShowFlag(1);
    dlg.m_nTimeLimit = EnvRegConfig.CARDWAITTIME;
    dlg.m_nScreenMode = config.ScreenMode;
    const int result = dlg.DoModal();
    // The handed-over serial pointers are cleared once the dialog closes, so the kept dialog holds
    // none of the job's objects between reads.
    for (auto*& serial : dlg.m_pSerial)
        serial = nullptr;
    if (result != IDOK) {
        // When the dialog does not end with IDOK, the start of its output is taken as the error
        // record and terminated at kErrMsgRecordLen.
        std::memcpy(step.ErrRecord, step.DevOut, kErrMsgRecordLen);
        step.ErrRecord[kErrMsgRecordLen] = '\0';
        return 0;
    }
    step.AnswerSlot = dlg.m_nAnswerDevice;
    return SetQrReadRes(config, step.DevOut, dlg.m_nOutLen, step.AnswerSlot, step.Request, step.RequestLength,
                        step.Identity, step.ErrRecord);
}
