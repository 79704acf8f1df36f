/*
 * Runs one reader function as a hidden modal job on a serial port that the caller owns. RunKind
 * attaches the port, sets the input, output, kind and settings, and calls DoModal; from then on
 * the DeviceDialog base calls the overrides here. HasRequest and OnRequestStep supply the request
 * that is sent, and each answer reaches ParseAnswer with the detail code that kAnswers pairs with
 * its head. Each parser checks the running kind and the answer head, then writes a fixed-length,
 * blank-padded answer into m_szResult and passes it on with SetResult. Kind 5 sends no request, so
 * its success rests on the initialisation alone.
 */
#include "relay/devices/Reader1TrDlg.h"

#include "relay/core/Log.h"

#include <cstring>

namespace {

// The information request and answer heads are the same bytes; the other kinds' request and answer
// heads differ in their third byte.
constexpr BYTE kCmdInfoReq[3] = {0xE0, 0x01, 0x01};
constexpr BYTE kCmdIntegrityReq[3] = {0xE0, 0x07, 0x01};
constexpr BYTE kCmdKeySignReq[4] = {0xE0, 0x09, 0x01, 0x01};
constexpr BYTE kCmdKeyIpekReq[4] = {0xE0, 0x09, 0x01, 0x02};

constexpr BYTE kCmdInfoRes[3] = {0xE0, 0x01, 0x01};
constexpr BYTE kCmdIntegrityRes[3] = {0xE0, 0x07, 0x07};
constexpr BYTE kCmdKeySignRes[4] = {0xE0, 0x09, 0x09, 0x01};
constexpr BYTE kCmdKeyIpekRes[4] = {0xE0, 0x09, 0x09, 0x02};

// Answer time-outs of the requests (seconds).
constexpr int kInfoTimeoutSec = 5;
constexpr int kIntegrityTimeoutSec = 3;
constexpr int kKeyTimeoutSec = 5;

constexpr int kTimeTextLen = 14;
// Data of the mutual-authentication answer starts after its four command bytes.
constexpr int kKeySignDataOffset = kFrameCmdOffset + 4;

// Each entry holds an answer head, how many of its bytes are compared, and the detail code that
// ParseAnswer then receives.
constexpr DeviceAnswer kAnswers[] = {
    {{0xE0, 0x01, 0x01, 0}, 3, CReader1TrDlg::kCodeInfo},
    {{0xE0, 0x07, 0x07, 0}, 3, CReader1TrDlg::kCodeIntegrity},
    {{0xE0, 0x09, 0x09, 0x01}, 4, CReader1TrDlg::kCodeKeySign},
    {{0xE0, 0x09, 0x09, 0x02}, 4, CReader1TrDlg::kCodeKeyIpek},
};

// Kinds 1 to 5 on a single port with a 10000 ms job limit; the codes listed are this dialog's
// receiver detail codes for the control answers.
constexpr DeviceDialogConfig kConfig{
    "CReader1TrDlg",
    "CReader1TrDlg ",
    1,     // one port
    5,     // kinds 1..5
    1,     // running state
    3,     // initialisation answer time-out (s)
    10000, // job limit (ms)
    false, // no countdown
    false, // reading-mode letters blanked at the end
    false, // reader frame log
    false, // reader wording
    IDCANCEL,
    CReader1TrDlg::kCodeAck,
    CReader1TrDlg::kCodeNak,
    CReader1TrDlg::kCodeEsc,
    CReader1TrDlg::kCodeEot,
    CReader1TrDlg::kCodeLrc,
    CReader1TrDlg::kCodeDeviceError,
    CReader1TrDlg::kCodeUndefined,
    kAnswers,
    static_cast<int>(sizeof kAnswers / sizeof kAnswers[0]),
    false, // a port is needed
    false, // request steps by job kind
    false, // no signature stream
};

} // namespace

CReader1TrDlg::CReader1TrDlg(QWidget* parent) : DeviceDialog<CDialog>(parent) {}

CReader1TrDlg::~CReader1TrDlg() = default;

const DeviceDialogConfig& CReader1TrDlg::Config() const
{
    return kConfig;
}

bool CReader1TrDlg::AcceptsKind(int kind) const
{
    // the probe is the initialisation alone: without it there is nothing to send
    if (kind == kKindProbe && m_nSetting1 != 1)
        return false;
    return DeviceDialogJob::AcceptsKind(kind);
}

// Kind 5 has no case here because HasRequest already reports that it sends nothing.
void CReader1TrDlg::OnRequestStep(int kind, int /*device*/)
{
    switch (kind) {
    case kKindInfo:
        OnMsrInfoReq();
        break;
    case kKindIntegrity:
        OnMsrIntegrityReq();
        break;
    case kKindKeySign:
        OnMsrKeysignReq();
        break;
    case kKindKeyIpek:
        OnMsrKeyipekReq();
        break;
    default:
        break;
    }
}

void CReader1TrDlg::OnMsrInfoReq()
{
    char now[kTimeTextLen + 1];
    // The request data is the 14-digit local time, sent without its NUL.
    GFGetNowTime(now);
    SendRequest(1, kCmdInfoReq, 3, now, kTimeTextLen, kInfoTimeoutSec, "리더기 정보 요청 Serial Write Error"_cp,
                "리더기 정보 요청 완료"_cp);
}

void CReader1TrDlg::OnMsrIntegrityReq()
{
    char now[kTimeTextLen + 1];
    GFGetNowTime(now);
    SendRequest(1, kCmdIntegrityReq, 3, now, kTimeTextLen, kIntegrityTimeoutSec,
                "리더기 무결성 체크 요청 Serial Write Error"_cp, "리더기 무결성 체크 요청 완료"_cp);
}

void CReader1TrDlg::OnMsrKeysignReq()
{
    // The caller's input goes out as it stands: kKeySignInputLen (656) bytes from m_pInData, so
    // the buffer must hold that many.
    SendRequest(1, kCmdKeySignReq, 4, m_pInData, kKeySignInputLen, kKeyTimeoutSec,
                "리더기 키교환 상호인증 요청 Serial Write Error"_cp, "리더기 키교환 상호인증 요청 완료"_cp);
}

void CReader1TrDlg::OnMsrKeyipekReq()
{
    // Here kKeyIpekInputLen (260) bytes are sent from m_pInData, which must hold that many.
    SendRequest(1, kCmdKeyIpekReq, 4, m_pInData, kKeyIpekInputLen, kKeyTimeoutSec,
                "리더기 키교환 IPEK반영 요청 Serial Write Error"_cp, "리더기 키교환 IPEK반영 요청 완료"_cp);
}

bool CReader1TrDlg::ParseAnswer(int device, int code)
{
    switch (code) {
    case kCodeInfo:
        return SetMsrInfoRes(device);
    case kCodeIntegrity:
        return SetMsrIntegrityRes(device);
    case kCodeKeySign:
        return SetMsrKeysignRes(device);
    case kCodeKeyIpek:
        return SetMsrKeyipekRes(device);
    default:
        // A detail code outside the four answer codes is refused with 8301.
        SetErrMsg(8301, Texts().undefined);
        return false;
    }
}

bool CReader1TrDlg::SetMsrInfoRes(int device)
{
    // The answer must belong to the running kind, so an information answer during an integrity job
    // is refused.
    if (m_nJobKind != kKindInfo) {
        SetErrMsg(8301, "리더기 정보요청 응답 처리 작업구분 오류"_cp);
        return false;
    }
    // a short answer would leave the capability letters zero bytes in the device slot
    if (!Kept(1).HasCommand(kCmdInfoRes, 3) || Kept(1).DataLength(3) < kInfoMinData) {
        SetErrMsg(8301, "리더기 정보요청 응답 전문 체크 오류"_cp);
        return false;
    }
    // Data is taken after the three command bytes: 60 data bytes fill the first 60 of the 103-byte
    // answer and leave 43 blanks, while 150 give only their first 103.
    CopyAnswerData(kFrameDataOffset, Kept(1).DataLength(3), kInfoAnswerLen);
    SetResult(m_szResult, kInfoAnswerLen, device);
    QXLOG('I', Fn("SetMsrInfoRes").c_str(), "리더기 정보요청 응답 전문 Set[길이:%d]"_cp, m_nResultLen);
    return true;
}

bool CReader1TrDlg::SetMsrIntegrityRes(int device)
{
    if (m_nJobKind != kKindIntegrity) {
        SetErrMsg(8301, "리더기 무결성 체크 응답 처리 작업구분 오류"_cp);
        return false;
    }
    // Fewer than 31 data bytes (kIntegrityMinData) are refused with 8301.
    if (!Kept(1).HasCommand(kCmdIntegrityRes, 3) || Kept(1).DataLength(3) < kIntegrityMinData) {
        SetErrMsg(8301, "리더기 무결성 체크 응답 전문 체크 오류"_cp);
        return false;
    }
    CopyAnswerData(kFrameDataOffset, Kept(1).DataLength(3), kIntegrityAnswerLen);
    SetResult(m_szResult, kIntegrityAnswerLen, device);
    QXLOG('I', Fn("SetMsrIntegrityRes").c_str(), "리더기 무결성 체크 응답 전문 Set[길이:%d]"_cp, m_nResultLen);
    return true;
}

bool CReader1TrDlg::SetMsrKeysignRes(int device)
{
    if (m_nJobKind != kKindKeySign) {
        SetErrMsg(8301, "리더기 키 교환 상호인증 응답 처리 작업구분 오류"_cp);
        return false;
    }
    // every byte of the answer goes on to the approval server: a short one is not completed
    if (!Kept(1).HasCommand(kCmdKeySignRes, 4) || Kept(1).DataLength(4) < kKeySignAnswerLen) {
        SetErrMsg(8301, "리더기 키 교환 상호인증 응답 전문 체크 오류"_cp);
        return false;
    }
    // The offset and the length both count after the four command bytes, and exactly 524 bytes are
    // copied because fewer are refused above.
    CopyAnswerData(kKeySignDataOffset, Kept(1).DataLength(4), kKeySignAnswerLen);
    SetResult(m_szResult, kKeySignAnswerLen, device);
    QXLOG('I', Fn("SetMsrKeysignRes").c_str(), "리더기 키 교환 상호인증 응답 전문 Set[길이:%d]"_cp, m_nResultLen);
    return true;
}

bool CReader1TrDlg::SetMsrKeyipekRes(int device)
{
    if (m_nJobKind != kKindKeyIpek) {
        SetErrMsg(8301, "리더기 키 교환 IPEK 반영 응답 처리 작업구분 오류"_cp);
        return false;
    }
    // Only the head is checked; the answer's data is not used.
    if (!Kept(1).HasCommand(kCmdKeyIpekRes, 4)) {
        SetErrMsg(8301, "리더기 키 교환 IPEK 반영 응답 전문 체크 오류"_cp);
        return false;
    }
    // "0000" and "완료" left-justified in 64 blanks
    std::memset(m_szResult, ' ', kKeyIpekAnswerLen);
    std::memcpy(m_szResult, "0000", 4);
    // "완료" is two Hangul syllables, four bytes in CP949, so it fills bytes 4 to 7, and blanks
    // remain up to byte 67 of the 68.
    const auto done = "완료"_cp;
    std::memcpy(m_szResult + 4, done.data(), done.size());
    SetResult(m_szResult, kKeyIpekAnswerLen, device);
    QXLOG('I', Fn("SetMsrKeyipekRes").c_str(), "리더기 키 교환 IPEK 반영 응답 전문 Set[길이:%d]"_cp, m_nResultLen);
    return true;
}

void CReader1TrDlg::CopyAnswerData(int offset, int dataLength, int answerLength)
{
    // blanks to the answer's length, then the frame's own data bytes: never its ETX, its LRC or the
    // zeros behind it
    std::memset(m_szResult, ' ', static_cast<std::size_t>(answerLength));
    // A dataLength of zero or below copies nothing and leaves the answer all blanks.
    const int n = dataLength < answerLength ? dataLength : answerLength;
    if (n > 0)
        std::memcpy(m_szResult, Kept(1).m_szData + offset, static_cast<std::size_t>(n));
}

int CReader1TrDlg::RunKind(CSerialProc* serial, const char* input, int inputLen, char* output, int kind, int setting1,
                           int setting2, int setting3)
{
    // The port belongs to the caller; it is attached for this run only and set back to null after
    // DoModal, so the dialog keeps no pointer to it once the caller closes it.
    m_pSerial[0] = serial;
    InitVar();
    m_pInData = input;
    m_nInLen = inputLen;
    m_pOutData = output;
    m_nJobKind = kind;
    m_nSetting1 = setting1;
    m_nSetting2 = setting2;
    m_nSetting3 = setting3;
    // Show flag 0 keeps the run hidden.
    SetShowFlag(0);
    const int result = DoModal();
    m_pSerial[0] = nullptr;
    return result;
}
