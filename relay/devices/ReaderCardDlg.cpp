#include "relay/devices/ReaderCardDlg.h"

#include "platform/Clock.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Foreground.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/SerialProc.h"
#include "relay/devices/CardMeansScreen.h"
#include "relay/devices/CardReadRecord.h"

#include <QPushButton>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr BYTE kCmdIcCardReq[3] = {0xE0, 0x04, 0x01};
constexpr BYTE kCmdIcAddReq[3] = {0xE0, 0x04, 0x03};
constexpr BYTE kCmdCashIcReq[3] = {0xE0, 0x12, 0x01};
constexpr BYTE kCmdChoiceRes[3] = {0xE0, 0x04, 0x02};
constexpr BYTE kCmdCashMRes[3] = {0xE0, 0x12, 0x02};
constexpr BYTE kCmdCashNRes[3] = {0xE0, 0x12, 0x06};

// The text of an IC event frame that asks for the card request again.
constexpr char kIcCardStart[] = "IC CARD START";
constexpr int kIcCardStartLen = static_cast<int>(sizeof kIcCardStart - 1);
constexpr int kIcCardStartPauseMs = 200;
constexpr int kTimeTextLen = 14;

// Kind-1 input: passed fields and the field of the reading-mode letters (after an FS).
constexpr int kIcInCodeAt = 0;    // 2: the caller's transaction code
constexpr int kIcInByte3At = 3;   // 1
constexpr int kIcInAmountAt = 18; // 12
constexpr int kIcInTermAt = 30;   // 10
constexpr int kIcInTailAt = 40;   // 32, its first 8 bytes the port's reading-mode letters
constexpr int kIcInTailLen = 32;
// Kind-2 input: four fields, all passed.
constexpr int kCashInCodeAt = 0;  // 2
constexpr int kCashInKindAt = 2;  // 2
constexpr int kCashInTermAt = 4;  // 10
constexpr int kCashInTailAt = 14; // 32
constexpr int kCashInTailLen = 32;

// Answer layouts.
constexpr int kChoiceKindAt = 0;
constexpr int kChoicePartAt = 1;
constexpr int kCashKindAt = 0;
constexpr int kCashLenAt = 1; // 2 digits
constexpr int kCashPartAt = 3;

// The awaited answers; the receiver adds 5 (d - 1) for device d.
constexpr DeviceAnswer kAnswers[] = {
    {{0xE0, 0x04, 0x02, 0}, 3, CReaderCardDlg::kAnswerChoice},
    {{0xE0, 0x04, 0x04, 0}, 3, CReaderCardDlg::kAnswerCard},
    {{0xE0, 0x12, 0x02, 0}, 3, CReaderCardDlg::kAnswerCashM},
    {{0xE0, 0x12, 0x06, 0}, 3, CReaderCardDlg::kAnswerCashN},
};

constexpr DeviceDialogConfig kConfig{
    "CReaderCardDlg",
    "",
    3,     // devices 1, 2, 3
    2,     // kinds 1..2
    4,     // running state
    5,     // initialisation answer time-out (s)
    0,     // no job limit: the countdown bounds the wait for the card
    true,  // countdown against the time limit
    false, // reading-mode letters blanked at the end
    false, // reader frame log
    true,  // "Device ..." wording
    0,     // a failed read ends with 0
    CReaderCardDlg::AckOf(1),
    CReaderCardDlg::kCodeNak,
    CReaderCardDlg::kCodeEsc,
    CReaderCardDlg::kCodeEot,
    CReaderCardDlg::kCodeLrc,
    CReaderCardDlg::kCodeDeviceError,
    CReaderCardDlg::kCodeUndefined,
    kAnswers,
    static_cast<int>(sizeof kAnswers / sizeof kAnswers[0]),
    false, // a port is needed
    false, // request steps by job kind
    false, // no signature stream
};

std::string DeviceText(int device, std::string_view text)
{
    return "Device[" + std::to_string(device) + "] " + std::string(text);
}

} // namespace

CReaderCardDlg::CReaderCardDlg(QWidget* parent)
    : DeviceDialog<CDialog>(parent), m_pScreen(std::make_unique<CardMeansScreen>(*this))
{
    m_nTimeLimit = kDefaultTimeLimit;
    QObject::connect(m_pScreen->ExitButton(), &QPushButton::clicked, this, [this] { OnBnClickedBtnExit(); });
}

CReaderCardDlg::~CReaderCardDlg() = default;

void CReaderCardDlg::InitVar()
{
    DeviceDialogJob::InitVar();
    m_nTimeLimit = kDefaultTimeLimit;
    m_nScreenMode = 0;
    m_nErrorDevice = 0;
    m_pScreen->Release();
}

const DeviceDialogConfig& CReaderCardDlg::Config() const
{
    return kConfig;
}

const DeviceDialogTexts& CReaderCardDlg::Texts() const
{
    static const DeviceDialogTexts texts{
        "정보 요청 송/수신 포인트 버퍼 NULL Error"_cp,
        "리더기 기능 요청 구분 오류"_cp,
        "리더기 시리얼 Class NULL Error"_cp,
        "Device 초기화 Serial Write Error"_cp,
        "리더기 거래 거절(NAK/ESC/EOT) 종료 수신"_cp,
        "시리얼 응답 데이터 미 정의 오류"_cp,
        "리더기 거래 거절(NAK/ESC/EOT) 종료 수신"_cp,
        "시리얼 응답 데이터 LRC 체크 오류"_cp,
        "시리얼 응답 데이터 미 정의 오류"_cp,
        "기능 요청 시리얼 응답 TIME-OUT 오류"_cp,
        "기능요청 처리 전체 TIME-OUT 오류"_cp,
        "클래스 메인 처리 미 정의 오류"_cp,
        "사용자 종료 요청"_cp,
        "프로그램 종료 요청"_cp,
    };
    return texts;
}

BOOL CReaderCardDlg::OnInitDialog()
{
    // the customer must see the screen: the caller's show flag is not read
    SetShowFlag(1);
    m_nErrorDevice = 0;
    // the means shown are those of the ports handed over (they are attached at the job start)
    const char* readModes[kDeviceCount] = {};
    for (int d = 1; d <= kDeviceCount; ++d)
        readModes[d - 1] = m_pSerial[d - 1] ? m_pSerial[d - 1]->m_szReadMode : nullptr;
    const char inputByte2 = m_pInData ? m_pInData[kInputModeAt] : ' ';
    m_pScreen->Setup(EnvRegConfig.SCREENINFO, readModes, inputByte2, m_nScreenMode, m_nTimeLimit);
    ForceForegroundWindow(this);
    return DeviceDialog<CDialog>::OnInitDialog(); // running flag, job start posted
}

// --- requests ---

void CReaderCardDlg::OnRequestStep(int kind, int device)
{
    if (kind == kKindIcCard)
        OnMsrCardIcemvReq(device);
    else if (kind == kKindCashIc)
        OnMsrCardCashicReq(device);
}

void CReaderCardDlg::OnMsrCardIcemvReq(int device)
{
    const char* in = m_pInData;
    const bool fallback = in[CReaderCardDlg::kInputModeAt] == 'F';
    char now[kTimeTextLen + 1];
    GFGetNowTime(now);
    // code, mode, byte 3, local time, amount, terminal, FS, the 32-byte tail
    char data[2 + 1 + 1 + kTimeTextLen + 12 + 10 + 1 + kIcInTailLen];
    char* p = data;
    const auto put = [&p](const void* bytes, int n) {
        std::memcpy(p, bytes, static_cast<std::size_t>(n));
        p += n;
    };
    put(in + kIcInCodeAt, 2);
    put(in + CReaderCardDlg::kInputModeAt, 1);
    put(in + kIcInByte3At, 1);
    put(now, kTimeTextLen);
    put(in + kIcInAmountAt, 12);
    put(in + kIcInTermAt, 10);
    *p++ = static_cast<char>(kFrameFs);
    char* tail = p;
    put(in + kIcInTailAt, kIcInTailLen);
    // the fallback read offers the MS card alone: the port's letters are not applied
    if (!fallback) {
        if (CSerialProc* port = Port(device))
            std::memcpy(tail, port->m_szReadMode, CSerialProc::kReadModeLength);
    }
    SendRequest(device, fallback ? kCmdIcAddReq : kCmdIcCardReq, 3, data, static_cast<int>(p - data), 0,
                "리더기 IC카드 개시 요청 Serial Write Error"_cp,
                DeviceText(device, "IC카드 개시 요청 완료"_cp).c_str());
}

void CReaderCardDlg::OnMsrCardCashicReq(int device)
{
    const char* in = m_pInData;
    char now[kTimeTextLen + 1];
    GFGetNowTime(now);
    char data[2 + 2 + kTimeTextLen + 10 + 1 + kCashInTailLen];
    char* p = data;
    const auto put = [&p](const void* bytes, int n) {
        std::memcpy(p, bytes, static_cast<std::size_t>(n));
        p += n;
    };
    put(in + kCashInCodeAt, 2);
    put(in + kCashInKindAt, 2);
    put(now, kTimeTextLen);
    put(in + kCashInTermAt, 10);
    *p++ = static_cast<char>(kFrameFs);
    put(in + kCashInTailAt, kCashInTailLen);
    SendRequest(device, kCmdCashIcReq, 3, data, static_cast<int>(p - data), 0,
                "리더기 현금IC카드 개시 요청 Serial Write Error"_cp,
                DeviceText(device, "현금IC카드 개시 요청 완료"_cp).c_str());
}

// --- receiving ---

FrameClass CReaderCardDlg::ClassifyFrame(int device, const FrameAssembly& recv)
{
    const std::string fn = Fn("OnCommDevRead");
    if (const BYTE control = recv.ControlByte())
        return DeviceControlFrame(device, control);
    if (recv.HasCommand(kCmdIcEvent, 3)) {
        // data length: L less the three command bytes and the ETX
        const int dataLength = recv.m_nLength - 4;
        if (dataLength >= kIcCardStartLen &&
            std::memcmp(recv.m_szBuffer + kFrameDataOffset, kIcCardStart, kIcCardStartLen) == 0) {
            QXLOG('I', fn.c_str(), "Device[%d] IC CARD START 수신"_cp, device);
            return {FrameClass::Post, kFamilyFrame, DetailOf(device, kAnswerIcStart)};
        }
        QXLOG('I', fn.c_str(), "Device[%d] IC카드 이벤트 수신"_cp, device);
        return {FrameClass::Drop, 0, 0};
    }
    if (recv.HasCommand(kCmdMsEvent, 3)) {
        QXLOG('I', fn.c_str(), "Device[%d] MS카드 이벤트 수신"_cp, device);
        return {FrameClass::Drop, 0, 0};
    }
    if (recv.HasCommand(kCmdDeviceError, 3)) {
        KeepRecvFrame(device);
        // the first error frame's main step is handled first and ends the read
        if (m_nErrorDevice == 0)
            m_nErrorDevice = device;
        QXLOG('E', fn.c_str(), "Device[%d] 공통 오류 처리 수신"_cp, device);
        return {FrameClass::Post, kFamilyFault, kCodeDeviceError};
    }
    for (const DeviceAnswer& answer : kAnswers) {
        if (recv.HasCommand(answer.m_command, answer.m_nCommandLength)) {
            KeepRecvFrame(device);
            return {FrameClass::Post, kFamilyFrame, DetailOf(device, answer.m_nCode)};
        }
    }
    QXLOG('E', fn.c_str(), "Device[%d] 미 정의 데이터 수신 오류 처리"_cp, device);
    return {FrameClass::Post, kFamilyFault, kCodeUndefined};
}

// --- main step ---

void CReaderCardDlg::OnMainProcess(int family, int detail)
{
    const DeviceDialogTexts& texts = Texts();
    const std::string fn = Fn("OnDlgMainProcess");
    if (family == kFamilyFrame && m_nStep == 2) {
        QXLOG('I', fn.c_str(), "리더기 기능 완료로 메세지 Skip 처리[%d:%d]"_cp, family, detail);
        return;
    }

    if (family == kFamilyFrame) {
        if (detail >= AckOf(1) && detail <= AckOf(kDeviceCount)) {
            // after the initialisation this sends the request; a later ACK sends it again
            PostRequestStep(m_nJobKind, detail - AckOf(1) + 1);
            return;
        }
        if (detail == kCodeNak || detail == kCodeEsc || detail == kCodeEot) {
            SetErrMsg(8301, texts.initRefused);
            PostJobEnd(0, 1);
            return;
        }
        if (detail >= DetailOf(1, 1) && detail <= DetailOf(kDeviceCount, kAnswerIcStart)) {
            const int device = (detail - 1) / 5 + 1;
            const int answer = (detail - 1) % 5 + 1;
            if (answer == kAnswerIcStart) {
                // the reader wants the card request again
                qx::SleepMs(kIcCardStartPauseMs);
                PostRequestStep(m_nJobKind, device);
                if (CSerialProc* port = Port(device))
                    port->m_Queue.Clear();
                return;
            }
            if (!ParseAnswer(device, answer)) {
                PostJobEnd(0, 1);
                return;
            }
            EotDevComSend(device);
            m_nStep = 2;
            m_nJobState = 0;
            PostJobEnd(1, 1);
            return;
        }
        SetErrMsg(8301, texts.undefined);
        PostJobEnd(0, 1);
        return;
    }
    if (family == kFamilyFault) {
        SetDeviceFaultRecord(detail, m_nErrorDevice, kCodeUserExit);
        PostJobEnd(0, 1);
        return;
    }
    if (family == kFamilyTimeout) {
        if (detail >= static_cast<int>(AnswerTimer(1)) && detail <= static_cast<int>(AnswerTimer(kDeviceCount))) {
            SetErrMsg(8301, texts.answerTimeout);
        } else {
            QXLOG('W', fn.c_str(), "화면 처리 Time-Out"_cp);
            SetErrMsg(8302, texts.jobTimeout);
        }
        PostJobEnd(0, 1);
        return;
    }
    QXLOG('W', fn.c_str(), "메인 미정의 수신:%ld"_cp, static_cast<long>(family));
}

// --- parsers ---

bool CReaderCardDlg::ParseAnswer(int device, int code)
{
    switch (code) {
    case kAnswerChoice:
        return SetMsrCardChoice(device);
    case kAnswerCard:
        return SetMsrCardChip(device);
    case kAnswerCashM:
    case kAnswerCashN:
        return SetCashICRes(device, code);
    default:
        SetErrMsg(8301, Texts().undefined);
        return false;
    }
}

bool CReaderCardDlg::SetMsrCardChoice(int device)
{
    const KeptFrame& kept = Kept(device);
    if (m_nJobKind != kKindIcCard) {
        SetErrMsg(8301, "리더기 IC카드 라벨/폴백 응답 처리 작업구분 오류"_cp);
        return false;
    }
    if (!kept.HasCommand(kCmdChoiceRes, 3)) {
        SetErrMsg(8301, "리더기 IC카드 라벨/폴백 응답 전문 체크 오류"_cp);
        return false;
    }
    const BYTE* data = kept.m_szData + kFrameDataOffset;
    const int dataLength = kept.DataLength(3);
    // an answer without its choice kind would lend its ETX as the kind
    if (dataLength < 1) {
        SetErrMsg(8202, "리더기 IC카드 라벨/폴백 응답 전문 체크 오류"_cp);
        return false;
    }
    BYTE choice[kChoiceAnswerLen];
    std::memset(choice, ' ', sizeof choice);
    choice[kChoiceKindAt] = data[0];
    if (data[0] == 'A' || data[0] == 'S') {
        int start = 0;
        int length = 0;
        if (!FindClosedPart(data, dataLength, 0, 1, start, length) || length < 1 || length > kChoicePartMax) {
            SetErrMsg(8202, "리더기 IC카드 라벨/폴백 응답 전문 체크 오류"_cp);
            return false;
        }
        std::memcpy(choice + kChoicePartAt, data + start, static_cast<std::size_t>(length));
    }
    SetResult(choice, kChoiceAnswerLen, device);
    QXLOG('I', Fn("SetMsrCardChoice").c_str(), "리더기 IC카드 라벨/폴백 응답 전문 Set[길이:%d]"_cp, m_nResultLen);
    return true;
}

bool CReaderCardDlg::SetMsrCardChip(int device)
{
    if (!SetCardAnswerRecord(device, kKindIcCard, kCardReadRule))
        return false;
    // the card exchange is closed with EOT; a card that is no chip card (or asks for it) also
    // gets the answering reader initialised at the end
    m_nSetting3 = 1;
    if (m_szResult[kCardRecChipAt] != 'Y' || m_szResult[kCardRecFlagKAt] == 'K')
        m_nSetting2 = 1;
    return true;
}

bool CReaderCardDlg::SetCashICRes(int device, int code)
{
    const KeptFrame& kept = Kept(device);
    if (m_nJobKind != kKindCashIc) {
        SetErrMsg(8301, "리더기 현금IC 개시 응답 처리 작업구분 오류"_cp);
        return false;
    }
    const bool several = kept.HasCommand(kCmdCashMRes, 3);
    if (!several && !kept.HasCommand(kCmdCashNRes, 3)) {
        SetErrMsg(8301, "리더기 현금IC 개시 응답 전문 체크 오류"_cp);
        return false;
    }
    (void)code; // the kept frame's own command names the answer
    const BYTE* data = kept.m_szData + kFrameDataOffset;
    const int dataLength = kept.DataLength(3);
    int fs = 0;
    const int within = dataLength < kCashIcFsWithin ? dataLength : kCashIcFsWithin;
    while (fs < within && data[fs] != kFrameFs)
        ++fs;
    if (fs >= within) {
        SetErrMsg(8202, "리더기 현금IC 개시 응답 전문 체크 오류"_cp);
        return false;
    }
    BYTE answer[kCashIcAnswerLen];
    std::memset(answer, ' ', sizeof answer);
    answer[kCashKindAt] = several ? 'M' : 'N';
    answer[kCashLenAt] = static_cast<BYTE>('0' + fs / 10);
    answer[kCashLenAt + 1] = static_cast<BYTE>('0' + fs % 10);
    if (fs > 0)
        std::memcpy(answer + kCashPartAt, data, static_cast<std::size_t>(fs));
    SetResult(answer, kCashIcAnswerLen, device);
    GFWipeBuffer(answer, sizeof answer);
    QXLOG('I', Fn("SetCashICRes").c_str(), "리더기 현금IC 개시 응답 전문 Set[길이:%d]"_cp, m_nResultLen);
    return true;
}

// --- screen, keys, user exit ---

void CReaderCardDlg::OnCountdownPosition(int position)
{
    m_pScreen->SetProgress(position);
}

bool CReaderCardDlg::JobPreTranslateKey(const QKeyEvent& key)
{
    return ExitButtonKeys(key, [this] { OnBnClickedBtnExit(); });
}

void CReaderCardDlg::OnBnClickedBtnExit()
{
    QXLOG('I', Fn("OnBnClickedBtnExit").c_str(), "종료 버튼 클릭"_cp);
    PostUserExit();
}

void CReaderCardDlg::OnClose()
{
    QXLOG('I', Fn("OnClose").c_str(), "닫기 버튼 클릭"_cp);
    PostUserExit();
}

void CReaderCardDlg::PostUserExit()
{
    if (m_bRunning)
        PostMessage(WM_DLG_MAIN_PROCESS, kFamilyFault, kCodeUserExit);
}

void CReaderCardDlg::CloseRun(int result)
{
    // the letters of every port the caller handed over, attached or not
    for (CSerialProc* port : m_pSerial) {
        if (port)
            std::memset(port->m_szReadMode, ' ', CSerialProc::kReadModeLength);
    }
    DeviceDialog<CDialog>::CloseRun(result);
}
