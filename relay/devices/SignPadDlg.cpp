/*
 * Runs the sign-pad job behind a frameless, always-on-top dialog: after the pad's initialisation
 * ACK it sends the A1 signature request, then takes the pad's short frames, drawing each point in
 * the preview and setting it in m_bitmap. The pad's transfer wait or the confirm button sends the
 * A2 transfer request, and the pad's B2 answer is copied into the caller's record, the
 * process-wide copy and the bitmap file. Everything runs through DeviceDialog's posted messages:
 * request steps go through OnRequestStep, classified frames, faults and timeouts go through
 * OnMainProcess, and m_nStep (0 waiting for the ACK, 1 after A1, 2 after A2, 3 done) decides which
 * frames still count.
 */
#include "relay/devices/SignPadDlg.h"

#include "platform/Clock.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Foreground.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/SharedRecords.h"
#include "relay/devices/SignRecord.h"
#include "relay/devices/SignScreen.h"
#include "shared/ui/QXButton.h"
#include "shared/ui/QXStatic.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Command bytes. The kept answer must begin with kCmdSignAnswer before SetSignRes reads it.
constexpr BYTE kCmdSignRequest = 0xA1;
constexpr BYTE kCmdTransferRequest = 0xA2;
constexpr BYTE kCmdSignAnswer = 0xB2;
// Bytes 2 and 3 of a short frame that carry an event in place of a point.
constexpr BYTE kEventTransferWait = 0xEA;
// These event values lie above 127, so they can never be taken for a pen point.
constexpr BYTE kEventEndRequest = 0xEC;
constexpr BYTE kEventReset = 0xEE;
// The pad's grid: X 1..127, Y 1..63.
constexpr int kMaxPointX = 127;
// Points outside these bounds are neither drawn nor counted, only logged as skipped.
constexpr int kMaxPointY = 63;

// A1: "0", "B", the key text, then the text the pad shows; 16 bytes a line.
constexpr char kSignRequestHead[] = "0B";
constexpr int kPadLineWidth = 16;
// For example, an amount text "12,000" gets five blanks after it, and a text longer than 11 bytes
// is cut.
constexpr int kAmountWidth = 11; // after "금액:" (5 bytes): 16 bytes in all

// The only table entry; B2 becomes detail kCodeSignAnswer in family 100.
constexpr DeviceAnswer kAnswers[] = {
    {{kCmdSignAnswer, 0, 0, 0}, 1, CSignPadDlg::kCodeSignAnswer},
};

constexpr DeviceDialogConfig kConfig{
    "CSignPadDlg",
    "",
    1,     // one port
    0,     // no job kinds: the dialog's own steps
    1,     // running state (the receive-enabled flag)
    3,     // initialisation answer time-out (s)
    0,     // no job limit: the countdown bounds the wait for the customer
    true,  // countdown against the time limit
    false, // reading-mode letters blanked at the end
    true,  // sign-pad frames and wording
    false, // no "Device ..." wording
    IDCANCEL,
    CSignPadDlg::kCodeAck,
    CSignPadDlg::kCodeNak,
    CSignPadDlg::kCodeEsc,
    0, // the pad's EOT is an undefined frame
    CSignPadDlg::kCodeLrc,
    0, // nor does the pad send the readers' error frame
    CSignPadDlg::kCodeUndefined,
    kAnswers,
    static_cast<int>(sizeof kAnswers / sizeof kAnswers[0]),
    false, // a port is needed
    true,  // request steps by message: 0x432 A1, 0x433 A2, 0x434 the preview's repaint
    true,  // the signature stream's short frames
};

// Pauses taken before each send and before Esc's exit.
constexpr int kEscPauseMs = 200;
constexpr int kSendPauseMs = 50;

// Left-justified in width bytes, cut or blank-padded.
void PutFitted(FrameData& d, const std::string& text, int width)
{
    // Cut first, then padded. With width 5 and "abc" the field is "abc" followed by two blanks.
    std::string field = text.substr(0, static_cast<size_t>(width));
    field.resize(static_cast<size_t>(width), ' ');
    d.Put(field.data(), width);
}

} // namespace

// --- preview ---

CSignPreview::CSignPreview(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CSignPreview::Clear()
{
    // expandedTo keeps the image at least 1 x 1, so it is never null even before the widget has a
    // size.
    m_picture = QImage(size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    m_picture.fill(Qt::white);
    update();
}

void CSignPreview::DrawDot(int x, int y)
{
    // If the size changed without a resizeEvent, recreating the image drops the dots drawn so far;
    // m_bitmap keeps them.
    if (m_picture.size() != size().expandedTo(QSize(1, 1)))
        Clear();
    // the pad's 128 x 64 grid stretched over the client area, whole pixels a cell
    const int sx = std::max(1, width() / kSignImageWidth);
    const int sy = std::max(1, height() / kSignImageHeight);
    QPainter p(&m_picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    // A dot two cells wide centred on the cell corner. With sx 3 and x 10 it spans pixels 27 to
    // 33.
    p.drawEllipse(QRect(QPoint((x - 1) * sx, (y - 1) * sy), QPoint((x + 1) * sx, (y + 1) * sy)));
    update();
}

void CSignPreview::paintEvent(QPaintEvent* /*event*/)
{
    QPainter p(this);
    // WA_OpaquePaintEvent means Qt erases nothing, so white is filled before the image is drawn.
    p.fillRect(rect(), Qt::white);
    if (!m_picture.isNull())
        p.drawImage(0, 0, m_picture);
}

void CSignPreview::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A resize wipes the preview but leaves m_bitmap and m_nPointCount as they are.
    Clear();
}

// --- dialog ---

CSignPadDlg::CSignPadDlg(QWidget* parent) : DeviceDialog<CQXDialog>(parent)
{
    std::memset(m_bitmap, 0, sizeof m_bitmap);
    m_nTimeLimit = kDefaultTimeLimit;
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);

    m_screen.Create(this);
    m_preview = new CSignPreview(this);
    m_preview->setObjectName(QStringLiteral("preview"));
    QObject::connect(m_screen.confirm, &QPushButton::clicked, this, [this] { OnBnClickedBtnSign(); });
    QObject::connect(m_screen.exit, &QPushButton::clicked, this, [this] { OnBnClickedBtnExit(); });
    QObject::connect(m_screen.close, &QPushButton::clicked, this, [this] { OnBnClickedBtnClose(); });
}

CSignPadDlg::~CSignPadDlg()
{
    // The bitmap holds the customer's signature, so it is wiped rather than merely freed.
    GFWipeBuffer(m_bitmap, sizeof m_bitmap);
}

void CSignPadDlg::InitVar()
{
    // The base reset would overwrite setting 1, so it is kept across the reset.
    const int setting1 = m_nSetting1;
    DeviceDialogJob::InitVar();
    m_nSetting1 = setting1;
    m_nTimeLimit = kDefaultTimeLimit;
    std::memset(m_bitmap, 0, sizeof m_bitmap);
    m_nPointCount = 0;
}

const DeviceDialogConfig& CSignPadDlg::Config() const
{
    return kConfig;
}

const DeviceDialogTexts& CSignPadDlg::Texts() const
{
    static const DeviceDialogTexts texts{
        "서명 처리 송/수신 포인트 버퍼 NULL Error"_cp,
        "서명 처리 송/수신 포인트 버퍼 NULL Error"_cp, // no job kind is ever refused
        "패드 시리얼 Class NULL Error"_cp,
        "리더기 초기화 Serial Write Error"_cp,
        "패드 거절(NAK/ESC) 종료 수신"_cp,
        "패드 시리얼 응답 데이터 미 정의 오류"_cp,
        "거래 거절 NAK/ESC 수신"_cp,
        "시리얼 응답 데이터 LRC 체크 오류"_cp,
        "시리얼 응답 데이터 미 정의 오류"_cp,
        "패드 시리얼 응답 TIME-OUT 오류"_cp,
        "패드 시리얼 응답 TIME-OUT 오류"_cp,
        "클래스 메인 처리 미 정의 오류"_cp,
        "사용자 종료 요청"_cp,
        "프로그램 종료 요청"_cp,
    };
    return texts;
}

BOOL CSignPadDlg::OnInitDialog()
{
    // the signature of an earlier run never shows nor reaches this run's file
    ClearSignature();
    // Lay reads m_pInData and m_nTimeLimit, so the input and limit must be set before the dialog
    // opens.
    m_screen.Lay(this, SignScreenLayoutFor(EnvRegConfig.SCREENINFO), m_preview, m_pInData, m_nTimeLimit);
    ForceForegroundWindow(this);
    // The base is called last so the screen is laid out before the job start is posted.
    return DeviceDialog<CQXDialog>::OnInitDialog(); // running flag, job start posted
}

void CSignPadDlg::ClearSignature()
{
    std::memset(m_bitmap, 0, sizeof m_bitmap);
    m_nPointCount = 0;
    m_preview->Clear();
}

// --- job start and requests ---

bool CSignPadDlg::AcceptsJob()
{
    char key[kPadKeyTextLen];
    const bool provisioned = CDevPad::GetPadKeyText(key);
    // The key is fetched only to see that it exists, and is wiped at once.
    GFWipeBuffer(key, sizeof key);
    if (!provisioned) {
        // the signature request cannot be sent without the pad's key text
        SetErrMsg(8204, GFErrText(8204));
        return false;
    }
    return true;
}

void CSignPadDlg::OnRequestStep(int step, int /*device*/)
{
    switch (step) {
    // Steps arrive as posted messages: from the main step after the ACK, from the pad's transfer
    // wait, or from the confirm button.
    case kStepSignRequest:
        OnSignpadSignReq();
        break;
    case kStepTransferRequest:
        OnSignpadSignSendReq();
        break;
    case kStepRepaint:
        // The preview's repaint after the pad's reset; the reset has already cleared it once.
        m_preview->Clear();
        break;
    default:
        break;
    }
}

bool CSignPadDlg::BuildSignRequest(FrameData& d)
{
    char key[kPadKeyTextLen];
    if (!CDevPad::GetPadKeyText(key))
        return false;
    // A1 text: "0B", the key text of kPadKeyTextLen bytes, then the pad's lines split by FS.
    d.Put(kSignRequestHead, 2);
    d.Put(key, kPadKeyTextLen);
    GFWipeBuffer(key, sizeof key);

    const char* in = m_pInData;
    // In mode '0' the first line is "금액:" (5 bytes) plus the amount (11), then the prompt line,
    // then two FS marking two empty lines. This makes four lines, like the other mode.
    if (in[kSignInputModeAt] == '0') {
        // the amount line and the pad's own prompt
        PutFitted(d, "금액:"_cp.str(), 5);
        PutFitted(d, SignAmountText(SignInputAmount(in)), kAmountWidth);
        d.Fs();
        PutFitted(d, "서명하세요"_cp.str(), kPadLineWidth);
        d.Fs();
        d.Fs();
        return true;
    }
    // Otherwise there are four 16-byte lines taken from the input at kSignInputLineAt, with FS
    // between them but none after the last.
    for (int line = 0; line < 4; ++line) {
        if (line > 0)
            d.Fs();
        d.Put(in + kSignInputLineAt[line], kPadLineWidth);
    }
    return true;
}

void CSignPadDlg::OnSignpadSignReq()
{
    const std::string fn = Fn("OnSignpadSignReq");
    m_Send.Clear();
    std::memset(m_bitmap, 0, sizeof m_bitmap); // the point count stays
    FrameData d;
    if (!BuildSignRequest(d)) {
        // the key text went between the job start and now
        SetErrMsg(8204, GFErrText(8204));
        PostJobEnd(0, 1);
        return;
    }
    const int built = m_Send.Build(&kCmdSignRequest, 1, d.Data(), d.Count());
    qx::SleepMs(kSendPauseMs);
    // no answer timer from here on: the countdown bounds the customer
    const bool sent = built > 0 && SerialDevComSend(1, 0);
    // the send frame held the key text
    GFWipeBuffer(m_Send.m_szData, sizeof m_Send.m_szData);
    if (!sent) {
        SetErrMsg(8301, "패드 서명 입력 요청 Serial Write Error"_cp);
        PostJobEnd(0, 1);
        return;
    }
    // Step 1: A1 is out, and points or the pad's events are awaited.
    m_nStep = 1;
    QXLOG('I', fn.c_str(), "패드 서명 입력 요청 완료"_cp);
}

void CSignPadDlg::OnSignpadSignSendReq()
{
    const std::string fn = Fn("OnSignpadSignSendReq");
    // The pad's transfer wait and the confirm button can both post this step; only the first sends
    // A2.
    if (m_nStep == 2) {
        QXLOG('I', fn.c_str(), "패드 서명 전송요청 송신 완료로 Skip 처리"_cp);
        return;
    }
    const int built = m_Send.Build(&kCmdTransferRequest, 1, nullptr, 0);
    qx::SleepMs(kSendPauseMs);
    if (built <= 0 || !SerialDevComSend(1, 0)) {
        SetErrMsg(8301, "패드 서명 전송 요청 Serial Write Error"_cp);
        PostJobEnd(0, 1);
        return;
    }
    m_nStep = 2;
    QXLOG('I', fn.c_str(), "패드 서명 전송 요청 완료[%d]"_cp, m_nPointCount);
}

// --- receiving ---

FrameClass CSignPadDlg::ClassifyFrame(int device, const FrameAssembly& recv)
{
    // Point and event frames are handled here and dropped, so the base classification and the main
    // step never see them.
    if (recv.m_nCount == kPadPointFrameLen && recv.m_szBuffer[1] == kCmdPadPoint) {
        OnPadShortFrame(recv.m_szBuffer);
        return {FrameClass::Drop, 0, 0};
    }
    // Other frames go through the answer table and kConfig's ACK, NAK, ESC and LRC codes.
    const FrameClass taken = DeviceDialogJob::ClassifyFrame(device, recv);
    if (taken.family == kFamilyFrame && taken.detail == kCodeSignAnswer)
        QXLOG('I', Fn("OnCommDevRead").c_str(), "패드로부터 서명전송 응답 수신[%d]"_cp, m_nStep);
    return taken;
}

void CSignPadDlg::OnPadShortFrame(const BYTE* frame)
{
    const std::string fn = Fn("OnCommDevRead");
    const int x = frame[2];
    const int y = frame[3];
    // An event counts only when both bytes carry its code.
    if (x == kEventTransferWait && y == kEventTransferWait) {
        QXLOG('I', fn.c_str(), "패드 전송 대기 수신"_cp);
        PostRequestStep(kStepTransferRequest, 1);
        return;
    }
    if (x == kEventEndRequest && y == kEventEndRequest) {
        QXLOG('I', fn.c_str(), "패드 종료 요청 수신"_cp);
        // The pad's end request ends the job like the user's exit, with error 8208.
        SetErrMsg(8208, "사용자 종료 요청 처리"_cp);
        PostJobEnd(0, 1);
        return;
    }
    if (x == kEventReset && y == kEventReset) {
        std::memset(m_bitmap, 0, sizeof m_bitmap);
        m_nPointCount = 0;
        m_preview->Clear();
        // The repaint is posted so it is queued after messages already waiting, such as pending
        // draws.
        PostRequestStep(kStepRepaint, 1);
        QXLOG('I', fn.c_str(), "패드 초기화 요청 처리"_cp);
        return;
    }
    if (x >= 1 && x <= kMaxPointX && y >= 1 && y <= kMaxPointY) {
        m_preview->DrawDot(x, y);
        // Row-major bit index, most significant bit first. With a 128-wide grid, x 3 and y 2 give
        // bit 131: byte 16, mask 0x10.
        const int bit = (y - 1) * kSignImageWidth + x;
        m_bitmap[bit / 8] |= static_cast<BYTE>(0x80 >> (bit % 8));
        ++m_nPointCount;
        return;
    }
    // Three characters a byte plus the terminator; each snprintf writes a NUL that the next byte
    // overwrites.
    char hex[3 * kPadPointFrameLen + 1] = {};
    for (int i = 0; i < kPadPointFrameLen; ++i)
        std::snprintf(hex + 3 * i, 4, "%02X ", frame[i]);
    QXLOG('W', fn.c_str(), "좌표 SKIP[%s]"_cp, hex);
}

// --- main step ---

void CSignPadDlg::OnMainProcess(int family, int detail)
{
    const std::string fn = Fn("OnDlgMainProcess");
    QXLOG('I', fn.c_str(), "메인처리[%d:%d, %d]"_cp, family, detail, m_nStep);
    const bool refusal = detail == kCodeNak || detail == kCodeEsc;

    if (family == kFamilyFrame) {
        // Step 0 is the initialisation answer: only an ACK goes on, and it goes on to the A1
        // request.
        switch (m_nStep) {
        case 0:
            if (detail == kCodeAck) {
                PostRequestStep(kStepSignRequest, 1);
                return;
            }
            SetErrMsg(8301, refusal ? "패드 거절(NAK/ESC) 종료 수신"_cp : "패드 시리얼 응답 데이터 미 정의 오류"_cp);
            PostJobEnd(0, 1);
            return;
        case 1:
        case 2:
            // These are the ACKs to A1 and A2.
            if (detail == kCodeAck)
                return; // the pad's points and answer follow
            if (detail == kCodeSignAnswer) {
                if (!ParseAnswer(1, detail)) {
                    PostJobEnd(0, 1);
                    return;
                }
                // Step 3 makes later frames fall to the default branch and be skipped, and a job
                // state of 0 stops reading. EOT is sent before the successful job end.
                m_nStep = 3;
                m_nJobState = 0; // nothing more is read
                EotDevComSend(1);
                PostJobEnd(1, 1);
                return;
            }
            SetErrMsg(8301, refusal ? "거래 거절 NAK/ESC 수신"_cp : "시리얼 응답 데이터 미 정의 오류"_cp);
            PostJobEnd(0, 1);
            return;
        default:
            QXLOG('I', fn.c_str(), "패드 기능 완료로 메세지 Skip 처리[%d:%d]"_cp, family, detail);
            return;
        }
    }
    if (family == kFamilyFault) {
        if (detail == kCodeLrc)
            SetErrMsg(8301, "시리얼 응답 데이터 LRC 체크 오류"_cp);
        else if (detail == kCodeUserExit)
            SetErrMsg(8208, "사용자 종료 요청"_cp);
        else
            SetErrMsg(8301, "시리얼 응답 데이터 미 정의 오류"_cp);
        QXLOG('E', fn.c_str(), "패드 오류 수신[%d]"_cp, detail);
        PostJobEnd(0, 1);
        return;
    }
    if (family == kFamilyTimeout) {
        // Only the initialisation's answer timer in step 0 gets error 8210; any other timeout gets
        // 8301.
        if (m_nStep == 0 && detail == static_cast<int>(AnswerTimer(1)))
            SetErrMsg(8210, "패드 초기화 시리얼 응답 TIME-OUT 오류"_cp);
        else
            SetErrMsg(8301, "패드 시리얼 응답 TIME-OUT 오류"_cp);
        PostJobEnd(0, 1);
        return;
    }
    // An unknown family is only logged, and the job goes on.
    QXLOG('W', fn.c_str(), "메인 미정의 수신:%ld"_cp, static_cast<long>(family));
}

bool CSignPadDlg::ParseAnswer(int device, int /*code*/)
{
    return SetSignRes(device);
}

bool CSignPadDlg::SetSignRes(int device)
{
    const std::string fn = Fn("SetSignRes");
    const KeptFrame& kept = Kept(1);
    if (!kept.HasCommand(&kCmdSignAnswer, 1)) {
        SetErrMsg(8301, "패드 서명 응답 전문 체크 오류"_cp);
        return false;
    }
    // bytes past the kept frame are zero: a frame too short for its length field reads n = 0,
    // and carries less than nothing
    const int n = kept.m_szData[kAnswerLengthAt] * 256 + kept.m_szData[kAnswerLengthAt + 1];
    // The frame length counts 20 fixed bytes, so an L of 320 carries 300 data bytes.
    const int carried = kept.m_nLength - kAnswerFixedLen;
    // n must fit the frame, the record's data field and kMaxSignData; any excess fails with 8202
    // and no record.
    if (n > carried || n > kSignDataDataSize || n > kMaxSignData) {
        SetErrMsg(8202, "패드 응답 데이터 서명 길이 오류"_cp);
        return false;
    }

    // the caller's record: blank after the data
    std::memset(m_szResult, ' ', kSignDataRecordSize);
    m_szResult[kSignDataFlagOffset] = 'Y';
    std::memcpy(m_szResult + kSignDataProductOffset, kept.m_szData + kAnswerProductAt, 16);
    char digits[8];
    // n is at most 1536 here, so "%04d" always gives exactly four digits; 300 gives "0300".
    std::snprintf(digits, sizeof digits, "%04d", n);
    std::memcpy(m_szResult + kSignDataLengthOffset, digits, 4);
    std::memcpy(m_szResult + kSignDataDataOffset, kept.m_szData + kAnswerDataAt, static_cast<size_t>(n));
    // The full record size goes to the caller, blanks after the data included.
    SetResult(m_szResult, kSignDataRecordSize, device);

    // the process-wide copy: zero after the data
    StoreProcessSignRecord(m_szResult, kSignDataDataOffset + n);

    // A failed file write is only logged, and the answer still counts as parsed.
    WriteSignFile();
    QXLOG('I', fn.c_str(), "패드 서명정보 응답 전문 Set[길이:%d]"_cp, m_nResultLen);
    return true;
}

void CSignPadDlg::WriteSignFile()
{
    const std::string path = SignFilePath();
    if (!CDevPad::WriteSignBmp(m_bitmap, path.c_str()))
        QXLOG('W', Fn("SetSignRes").c_str(), "패드 서명파일 생성 오류[%s]"_cp, path.c_str());
}

// --- screen, keys, buttons ---

void CSignPadDlg::OnCountdownPosition(int position)
{
    // Positions outside the bar's range are pinned to its ends.
    m_screen.progress->setValue(std::clamp(position, m_screen.progress->minimum(), m_screen.progress->maximum()));
}

bool CSignPadDlg::JobPreTranslateKey(const QKeyEvent& key)
{
    const int k = key.key();
    // Alt+F4 and Space are swallowed so neither closes the dialog nor presses a focused button.
    if (k == Qt::Key_F4 && (key.modifiers() & Qt::AltModifier))
        return true;
    if (k == Qt::Key_Space)
        return true;
    const bool esc = k == Qt::Key_Escape;
    const bool enter = k == Qt::Key_Return || k == Qt::Key_Enter;
    if (!esc && !enter)
        return false;
    // With KEY_EVNET 0, Enter and Esc are swallowed and do nothing.
    if (EnvRegConfig.KEY_EVNET != 0) {
        if (enter) {
            OnBnClickedBtnSign();
        } else {
            qx::SleepMs(kEscPauseMs);
            QXLOG('I', Fn("PreTranslateMessage").c_str(), "닫기 버튼 클릭"_cp);
            PostUserExit();
        }
    }
    return true;
}

void CSignPadDlg::OnBnClickedBtnSign()
{
    const std::string fn = Fn("OnBnClickedBtnSign");
    QXLOG('I', fn.c_str(), "서명확인 버튼 클릭"_cp);
    // After the job ends, the button does nothing.
    if (!m_bRunning)
        return;
    // With no points since the last reset, no transfer is asked for.
    if (m_nPointCount <= 0) {
        QXLOG('I', fn.c_str(), "패드 서명 최소로 무시처리 [%d]"_cp, m_nPointCount);
        return;
    }
    PostRequestStep(kStepTransferRequest, 1);
}

void CSignPadDlg::OnBnClickedBtnExit()
{
    QXLOG('I', Fn("OnBnClickedBtnExit").c_str(), "종료 버튼 클릭"_cp);
    PostUserExit();
}

void CSignPadDlg::OnBnClickedBtnClose()
{
    QXLOG('I', Fn("OnBnClickedBtnClose").c_str(), "닫기 버튼 클릭"_cp);
    PostUserExit();
}

void CSignPadDlg::PostUserExit()
{
    // The user's exit reaches OnMainProcess as a family 200 fault, which sets 8208 and ends the
    // job. When the job is not running, nothing is posted.
    if (m_bRunning)
        PostMessage(WM_DLG_MAIN_PROCESS, kFamilyFault, kCodeUserExit);
}
