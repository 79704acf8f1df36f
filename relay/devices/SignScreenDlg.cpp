/*
 * Runs one on-screen signature. Mouse moves inside the drawing area become STX/ETX-framed point
 * records in a ring. A posted drawing step parses them back into dots, painted on an overlay and
 * set in the row and page images. Confirm, auto-confirm, exit, close, keys and the countdown each
 * post a main step; the first one decides the run. The job end then writes the signature record or
 * the error record to the caller's buffer and ends the dialog. The caller sets the input, output
 * and timing members before OnInitDialog, which reads them.
 */
#include "relay/devices/SignScreenDlg.h"

#include "platform/Clock.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Foreground.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/devices/SignRecord.h"
#include "relay/devices/SignScreen.h"
#include "shared/ui/QXButton.h"
#include "shared/ui/QXStatic.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

// Prefix of the log tags that Fn builds, such as CSignScreenDlg::OnDlgJobStart.
constexpr const char* kClass = "CSignScreenDlg::";
// Framing bytes of each six-byte point record in the ring: STX, x and y as high and low bytes,
// then ETX.
constexpr BYTE kStx = 0x02;
constexpr BYTE kEtx = 0x03;

std::string Fn(const char* method)
{
    return std::string(kClass) + method;
}

// Edge of the filled circle of one recorded pixel, by screen class.
int DotSizeFor(int screenInfo)
{
    // Class 1 draws 4-pixel dots and class 3 draws 6-pixel ones; any other class gets 3, like the
    // smallest layout.
    return screenInfo >= 1 && screenInfo <= 3 ? 3 + screenInfo : 3;
}

} // namespace

std::vector<SignPixel> SignLinePixels(int x0, int y0, int x1, int y1)
{
    std::vector<SignPixel> pixels;
    const int dx = std::abs(x1 - x0);
    const int dy = std::abs(y1 - y0);
    if (dx == 0 && dy == 0)
        return pixels;
    const bool alongX = dx >= dy;
    const int major = alongX ? dx : dy;
    const int minor = alongX ? dy : dx;
    // start at the endpoint with the smaller coordinate on the longer axis
    const bool swap = alongX ? x1 < x0 : y1 < y0;
    int x = swap ? x1 : x0;
    int y = swap ? y1 : y0;
    const int farX = swap ? x0 : x1;
    const int farY = swap ? y0 : y1;
    // The shorter axis steps toward the far endpoint by +1 or -1; after the swap, the longer axis
    // always advances by +1.
    const int otherStep = alongX ? (farY > y ? 1 : -1) : (farX > x ? 1 : -1);
    int error = 2 * minor - major;
    pixels.reserve(static_cast<std::size_t>(major));
    // From (0, 0) to (3, 1), the error checked at the three steps is -1, 1 and -3, so the pixels
    // are (0, 0), (1, 1) and (2, 1), and (3, 1) is left out.
    for (int i = 0; i < major; ++i) {
        if (error >= 0) {
            (alongX ? y : x) += otherStep;
            error += 2 * (minor - major);
        } else {
            error += 2 * minor;
        }
        pixels.push_back({x, y});
        (alongX ? x : y) += 1;
    }
    return pixels;
}

DWORD SignTickCount()
{
    using namespace std::chrono;
    const auto real = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    // program time: the timers run scaled, so the delay since the last stroke is measured alike
    const auto program = static_cast<long long>(static_cast<double>(real) / qx::TimeScale());
    // Truncated to a DWORD, the tick wraps around, but the unsigned subtraction in OnTimer still
    // yields the delay across a wrap.
    const auto tick = static_cast<DWORD>(program);
    // 0 means "no stroke yet" in m_dwLastStroke, so a tick of 0 is reported as 1.
    return tick == 0 ? 1 : tick;
}

CSignScreenDlg::CSignScreenDlg(QWidget* parent) : CQXDialog(parent)
{
    std::memset(m_parse, 0, sizeof m_parse);
    std::memset(m_rowImage, 0, sizeof m_rowImage);
    std::memset(m_pageImage, 0, sizeof m_pageImage);
    // The record starts as spaces, as after each reset in InitVar and SetResSignMake.
    std::memset(m_szRecord, ' ', sizeof m_szRecord);
    std::memset(m_szErrMsg, 0, sizeof m_szErrMsg);

    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // a close request is the close button; Alt+F4 is swallowed by the key filter
    SetSwallowClose(false);

    // The controls are made once; InitLayout, called from OnInitDialog, only sizes and places
    // them.
    m_screen.Create(this);

    // the dialog paints the white area and the dots itself; the control only marks the rectangle
    // and passes its mouse moves on in the dialog's coordinates
    m_area = new QWidget(this);
    m_area->setObjectName(QStringLiteral("signArea"));
    // The filter routes presses and moves on the area into the same stroke handlers as the
    // dialog's own mouse events.
    m_area->installEventFilter(this);

    // Confirm goes through the pixel-count check; exit and close each log their own line and then
    // take the exit path, which acts only while strokes are being taken.
    QObject::connect(m_screen.confirm, &QPushButton::clicked, this, [this] { OnBnClickedBtnSign(); });
    QObject::connect(m_screen.exit, &QPushButton::clicked, this, [this] {
        QXLOG('I', Fn("OnBnClickedBtnExit").c_str(), "종료 버튼 클릭"_cp);
        OnUserExit();
    });
    QObject::connect(m_screen.close, &QPushButton::clicked, this, [this] {
        QXLOG('I', Fn("OnBnClickedBtnClose").c_str(), "닫기 버튼 클릭"_cp);
        OnUserExit();
    });

    // Job steps arrive as posted messages, so each one runs after the handler that posted it has
    // returned.
    MapMessage(WM_DLG_JOB_START, &CSignScreenDlg::OnDlgJobStart);
    MapMessage(WM_DLG_MAIN_PROCESS, &CSignScreenDlg::OnDlgMainProcess);
    MapMessage(WM_DLG_JOB_END, &CSignScreenDlg::OnDlgJobEnd);
    MapMessage(kMsgDrawPoints, &CSignScreenDlg::OnDrawPoints);
}

CSignScreenDlg::~CSignScreenDlg()
{
    m_ring.Clear();
}

void CSignScreenDlg::InitVar()
{
    m_pInData = nullptr;
    m_nInLen = 0;
    m_pOutData = nullptr;
    m_nOutLen = 0;
    std::memset(m_szRecord, ' ', sizeof m_szRecord);
    std::memset(m_szErrMsg, 0, sizeof m_szErrMsg);
    // m_bRunning and m_bDecided are left as they are; OnInitDialog sets them for the next run.
    ClearStrokes();
    m_nAutoDelay = kDefaultAutoDelay;
    m_nTimeLimit = kDefaultTimeLimit;
}

void CSignScreenDlg::ClearStrokes()
{
    m_ring.Clear();
    std::memset(m_parse, 0, sizeof m_parse);
    m_nParseIndex = 0;
    m_nParseState = 0;
    std::memset(m_rowImage, 0, sizeof m_rowImage);
    std::memset(m_pageImage, 0, sizeof m_pageImage);
    m_nPixelCount = 0;
    m_nPrevX = 0;
    m_nPrevY = 0;
    m_dwLastStroke = 0;
}

ScreenRect CSignScreenDlg::DrawingRect() const
{
    return {m_nAreaLeft, m_nAreaTop, m_nAreaLeft + m_nAreaWidth, m_nAreaTop + m_nAreaHeight};
}

BOOL CSignScreenDlg::OnInitDialog()
{
    CQXDialog::OnInitDialog();
    // what the customer sees is what the record gets: a new run starts on an empty area even when
    // the caller did not reset the object
    ClearStrokes();
    std::memset(m_szErrMsg, 0, sizeof m_szErrMsg);
    // The decision and the countdown are reset here rather than in InitVar, so each run starts
    // undecided with an empty bar.
    m_bDecided = false;
    m_nCountdown = 0;
    InitLayout();
    ForceForegroundWindow(this);
    // Running is set before the start message is posted, so the stroke and button handlers accept
    // input from the first event.
    m_bRunning = 1;
    if (m_nAutoDelay != 0) {
        // Seconds become milliseconds: the default 2 gives 2000, polled every 300 ms, so the
        // auto-confirm fires between 2.0 and about 2.3 s of program time after the last stroke.
        m_dwAutoDelayMs = static_cast<DWORD>(m_nAutoDelay) * 1000u;
        SetTimer(kTimerAutoConfirm, kAutoConfirmPollMs);
    }
    PostMessage(WM_DLG_JOB_START, 0, 0);
    return 1;
}

void CSignScreenDlg::InitLayout()
{
    const int screenInfo = EnvRegConfig.SCREENINFO;
    const SignScreenLayout& layout = SignScreenLayoutFor(screenInfo);
    // Lay fixes the window size first, so size() below is already the final size the dot overlay
    // must cover.
    m_screen.Lay(this, layout, m_area, m_pInData, m_nTimeLimit);
    m_nAreaLeft = layout.picture.left;
    m_nAreaTop = layout.picture.top;
    m_nAreaWidth = layout.picture.Width();
    m_nAreaHeight = layout.picture.Height();
    m_nDotSize = DotSizeFor(screenInfo);
    // The overlay spans the whole dialog, so dots stay in client coordinates and paintEvent draws
    // it at the origin.
    m_dots = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    m_dots.fill(Qt::transparent);

    update();
}

// --- job ---

LRESULT CSignScreenDlg::OnDlgJobStart(WPARAM, LPARAM)
{
    const std::string fn = Fn("OnDlgJobStart");
    QXLOG('I', fn.c_str(), "기능요청 시작"_cp);
    // Without both buffers, the run ends at once with error 8204; the job end copies into the
    // output only if the output exists.
    if (!m_pInData || !m_pOutData) {
        SetErrMsg(8204, "서명 처리 송/수신 포인트 버퍼 NULL Error"_cp);
        PostJobEnd(0);
        return 0;
    }
    // The countdown starts only after the buffers are checked; a limit of 0 or less leaves it off.
    if (m_nTimeLimit > 0)
        SetTimer(kTimerCountdown, kCountdownTickMs);
    return 0;
}

void CSignScreenDlg::PostJobEnd(int result)
{
    // Set before posting, so any main steps already queued ahead of the end message are skipped in
    // OnDlgMainProcess.
    m_bDecided = true;
    PostMessage(WM_DLG_JOB_END, static_cast<WPARAM>(result), 0);
}

LRESULT CSignScreenDlg::OnDlgMainProcess(WPARAM wFamily, LPARAM lDetail)
{
    const std::string fn = Fn("OnDlgMainProcess");
    const int family = static_cast<int>(wFamily);
    const int detail = static_cast<int>(lDetail);
    QXLOG('I', fn.c_str(), "OnDlgMainProcess Start[%d, %d]"_cp, family, detail);
    // A main step that arrives after the job end has nothing left to act on.
    if (!m_bRunning)
        return 0;
    // one result per run: a signature is not taken (nor the shared copy written) after an exit or
    // a time-out, and a second take changes nothing
    if (m_bDecided) {
        QXLOG('I', fn.c_str(), "서명 처리 완료로 메세지 Skip 처리[%d:%d]"_cp, family, detail);
        return 0;
    }
    switch (family) {
    case kFamilyTake:
        // A failed take leaves its error in m_szErrMsg and ends the run with 0.
        PostJobEnd(SetResSignMake() ? 1 : 0);
        break;
    case kFamilyCancel:
        // The cancel's error text was set by OnUserExit before it posted this step.
        PostJobEnd(0);
        break;
    case kFamilyTimeout:
        SetErrMsg(8205, "화면 서명처리 TIME-OUT 오류"_cp);
        PostJobEnd(0);
        break;
    default:
        QXLOG('W', fn.c_str(), "메인 미정의 수신:%ld"_cp, static_cast<long>(family));
        break;
    }
    return 0;
}

bool CSignScreenDlg::SetResSignMake()
{
    const std::string fn = Fn("SetResSignMake");
    const std::string path = SignFilePath();
    // A failed bitmap write is only logged; the record is still built from the page image.
    if (CDevPad::WriteSignBmp(m_rowImage, path.c_str()) != 1)
        QXLOG('I', fn.c_str(), "패드 서명파일 생성 오류[%s]"_cp, path.c_str());

    // the record's text holds 1532 characters, so 1149 compressed bytes at most
    BYTE packed[kMaxSignCompressed];
    // The page image, not the row image, is what the record carries.
    const int n = CDevPad::CompressSignImage(packed, kMaxSignCompressed, m_pageImage);
    if (n <= 0) {
        SetErrMsg(8202, "LCD 서명 데이터 길이 오류"_cp);
        return false;
    }
    CDevPad pad;
    if (!pad.EncryptSignData(packed, n)) {
        // The packed signature is wiped on both paths after its last use, so no plain copy stays
        // on the stack.
        GFWipeBuffer(packed, sizeof packed);
        SetErrMsg(8204, GFErrText(8204));
        return false;
    }
    char text[kBase64Size];
    // m is both the four-digit length field and the number of characters copied at
    // kSignDataDataOffset; 1532 characters read "1532".
    const int m = GFBase64Encode(packed, n, text, sizeof text);
    GFWipeBuffer(packed, sizeof packed);

    // The flag is 'Y', the product field is left-aligned in 16 characters, the length takes four
    // digits, and the Base64 text follows; unused bytes stay spaces.
    std::memset(m_szRecord, ' ', sizeof m_szRecord);
    m_szRecord[kSignDataFlagOffset] = 'Y';
    QXFIELD(m_szRecord + kSignDataProductOffset, kSignDataLengthOffset - kSignDataProductOffset, "%-16.16s",
            kProductField);
    QXFIELD(m_szRecord + kSignDataLengthOffset, kSignDataDataOffset - kSignDataLengthOffset, "%04d", m);
    std::memcpy(m_szRecord + kSignDataDataOffset, text, static_cast<std::size_t>(m));
    // The full record also becomes the process-wide copy, alongside the caller's buffer, which is
    // filled at the job end.
    StoreProcessSignRecord(m_szRecord, kSignDataRecordSize);
    QXLOG('I', fn.c_str(), "패드 서명 데이터 생성[길이:%d]"_cp, m);
    return true;
}

LRESULT CSignScreenDlg::OnDlgJobEnd(WPARAM wResult, LPARAM lClosing)
{
    const int result = static_cast<int>(wResult);
    QXLOG('I', Fn("OnDlgJobEnd").c_str(), "기능 종료 처리[%d, %d]"_cp, result, static_cast<int>(lClosing));
    // The running flag makes the end happen once, whether it comes from a posted end or from
    // OnProgramEnd.
    if (!m_bRunning)
        return 0;
    m_bRunning = 0;
    m_bDecided = true;
    // Both timers stop, so neither can post another main step after the end.
    KillTimer(kTimerAutoConfirm);
    KillTimer(kTimerCountdown);
    if (result == 1) {
        // Success hands out the whole record and its length; any other result hands out the error
        // record of kErrMsgRecordLen bytes.
        if (m_pOutData)
            std::memcpy(m_pOutData, m_szRecord, sizeof m_szRecord);
        m_nOutLen = kSignDataRecordSize;
        EndDialog(IDOK);
        return 0;
    }
    if (m_pOutData)
        std::memcpy(m_pOutData, m_szErrMsg, kErrMsgRecordLen);
    m_nOutLen = kErrMsgRecordLen;
    EndDialog(0);
    return 0;
}

void CSignScreenDlg::OnProgramEnd()
{
    // The error text is set first, so the forced job end below hands it out as the result.
    SetErrMsg(8208, "프로그램 종료 요청"_cp);
    if (m_bRunning) {
        OnDlgJobEnd(0, 0);
        return;
    }
    // a run started after the end began: no job, only the record
    if (m_pOutData)
        std::memcpy(m_pOutData, m_szErrMsg, kErrMsgRecordLen);
    m_nOutLen = kErrMsgRecordLen;
    EndDialog(0);
}

// --- timers ---

void CSignScreenDlg::OnTimer(UINT id)
{
    if (id == kTimerAutoConfirm) {
        // The auto-confirm needs at least one stroke inside the area but no pixel minimum; the
        // timer is killed before the take, so it posts the take only once.
        if (m_bRunning && m_dwLastStroke != 0 && SignTickCount() - m_dwLastStroke >= m_dwAutoDelayMs) {
            KillTimer(kTimerAutoConfirm);
            PostMessage(WM_DLG_MAIN_PROCESS, kFamilyTake, 0);
        }
        return;
    }
    if (id == kTimerCountdown) {
        if (m_bRunning)
            OnCountdownTick();
        return;
    }
    // Timers other than these two belong to the base class.
    CQXDialog::OnTimer(id);
}

void CSignScreenDlg::OnCountdownTick()
{
    // the bar is full at the time limit; the tick after that ends the run
    if (m_nCountdown >= m_nTimeLimit) {
        KillTimer(kTimerCountdown);
        PostMessage(WM_DLG_MAIN_PROCESS, kFamilyTimeout, static_cast<LPARAM>(kTimerCountdown));
        return;
    }
    // With the default limit of 30, ticks 1 to 30 fill the bar, and tick 31, about 31 s after the
    // start, posts the time-out.
    ++m_nCountdown;
    m_screen.progress->setValue(std::clamp(m_nCountdown, m_screen.progress->minimum(), m_screen.progress->maximum()));
}

// --- buttons and keys ---

void CSignScreenDlg::OnBnClickedBtnSign()
{
    const std::string fn = Fn("OnBnClickedBtnSign");
    QXLOG('I', fn.c_str(), "서명확인 버튼 클릭"_cp);
    if (!IsTaking())
        return;
    // The minimum counts drawn dots, not distinct image cells, so several dots falling in one cell
    // each count.
    if (m_nPixelCount < kMinPixels) {
        QXLOG('I', fn.c_str(), "패드 서명 최소로 무시처리 [%d]"_cp, m_nPixelCount);
        return;
    }
    // The take is posted rather than run here, so the same one-decision check in OnDlgMainProcess
    // covers both the button and the auto-confirm.
    PostMessage(WM_DLG_MAIN_PROCESS, kFamilyTake, 0);
}

void CSignScreenDlg::OnUserExit()
{
    // a result already decided keeps its record
    if (!IsTaking())
        return;
    // The error is set before posting, so the cancel's job end hands out this text.
    SetErrMsg(8208, "LCD 서명 사용자 종료 요청 처리"_cp);
    PostMessage(WM_DLG_MAIN_PROCESS, kFamilyCancel, 0);
}

void CSignScreenDlg::OnCancel()
{
    // Escape's cancel path and the close request end in the same exit as the buttons.
    OnUserExit();
}

void CSignScreenDlg::OnClose()
{
    QXLOG('I', Fn("OnClose").c_str(), "닫기 버튼 클릭"_cp);
    OnUserExit();
}

bool CSignScreenDlg::PreTranslateKey(const QKeyEvent& key)
{
    const int k = key.key();
    // Alt+F4 and Space are consumed here and never reach the base class.
    if (k == Qt::Key_F4 && (key.modifiers() & Qt::AltModifier))
        return true;
    if (k == Qt::Key_Space)
        return true;
    const bool enter = k == Qt::Key_Return || k == Qt::Key_Enter;
    if (enter || k == Qt::Key_Escape) {
        // Enter and Escape act only when KEY_EVNET is set and the event is not an auto-repeat, so
        // a held key acts once; either way the key is consumed.
        if (EnvRegConfig.KEY_EVNET != 0 && !key.isAutoRepeat()) {
            if (enter)
                OnBnClickedBtnSign();
            else
                OnUserExit();
        }
        return true;
    }
    return CQXDialog::PreTranslateKey(key);
}

// --- strokes ---

bool CSignScreenDlg::InArea(int x, int y) const
{
    return x >= m_nAreaLeft && x < m_nAreaLeft + m_nAreaWidth && y >= m_nAreaTop && y < m_nAreaTop + m_nAreaHeight;
}

void CSignScreenDlg::mousePressEvent(QMouseEvent* event)
{
    // Only the left button starts a stroke; presses of other buttons are accepted and ignored.
    if (event->button() == Qt::LeftButton) {
        const QPoint p = event->position().toPoint();
        OnLButtonDown(p.x(), p.y());
    }
    event->accept();
}

void CSignScreenDlg::mouseDoubleClickEvent(QMouseEvent* event)
{
    // the second press of a quick pair starts a stroke like any press
    mousePressEvent(event);
}

void CSignScreenDlg::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    OnMouseMove((event->buttons() & Qt::LeftButton) != 0, p.x(), p.y());
    event->accept();
}

bool CSignScreenDlg::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
    // Mouse input on the area is consumed here after mapping; any other event goes to the base
    // filter.
    if (watched == m_area && (press || type == QEvent::MouseMove)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // the area's own coordinates become the dialog's client coordinates
        const QPoint p = m_area->mapTo(this, mouse->position().toPoint());
        if (press) {
            if (mouse->button() == Qt::LeftButton)
                OnLButtonDown(p.x(), p.y());
        } else {
            OnMouseMove((mouse->buttons() & Qt::LeftButton) != 0, p.x(), p.y());
        }
        return true;
    }
    return CQXDialog::eventFilter(watched, event);
}

void CSignScreenDlg::OnLButtonDown(int x, int y)
{
    if (!IsTaking())
        return;
    // A press only sets the start point; the first dots come with the next move inside the area.
    m_nPrevX = x;
    m_nPrevY = y;
}

void CSignScreenDlg::OnMouseMove(bool leftHeld, int x, int y)
{
    if (!leftHeld || !IsTaking())
        return;
    if (!InArea(x, y)) {
        // the exit and the re-entry of a stroke are not joined
        m_nPrevX = 0;
        m_nPrevY = 0;
        return;
    }
    m_dwLastStroke = SignTickCount();
    // A coordinate of 0 means there is no start point; no layout's picture reaches x or y 0, so an
    // in-area point never looks like one.
    if (m_nPrevX != 0 && m_nPrevY != 0) {
        // Each segment pixel is checked again, and its x and y are split into high and low bytes,
        // so coordinates up to 65535 pass through the ring.
        for (const SignPixel& p : SignLinePixels(m_nPrevX, m_nPrevY, x, y)) {
            if (!InArea(p.x, p.y))
                continue;
            const BYTE record[CQueue::kRecordSize] = {kStx,
                                                      static_cast<BYTE>((p.x >> 8) & 0xFF),
                                                      static_cast<BYTE>(p.x & 0xFF),
                                                      static_cast<BYTE>((p.y >> 8) & 0xFF),
                                                      static_cast<BYTE>(p.y & 0xFF),
                                                      kEtx};
            m_ring.PutRecord(record); // a record without room is dropped
        }
        m_nPrevX = x;
        m_nPrevY = y;
        // Drawing waits for the posted step, so several moves can fill the ring before it is
        // drained.
        PostMessage(kMsgDrawPoints, 0, 0);
        return;
    }
    m_nPrevX = x;
    m_nPrevY = y;
}

LRESULT CSignScreenDlg::OnDrawPoints(WPARAM, LPARAM)
{
    BYTE b = 0;
    // Bytes before an STX are skipped; after one, five bytes are collected, and the record draws
    // only when the fifth byte is ETX.
    while (m_ring.Take(b)) {
        if (m_nParseState == 0) {
            if (b == kStx) {
                std::memset(m_parse, 0, sizeof m_parse);
                m_nParseState = 1;
                m_nParseIndex = 0;
            }
            continue;
        }
        m_parse[m_nParseIndex] = b;
        m_nParseIndex = (m_nParseIndex + 1) % kParseSize;
        if (m_nParseIndex < 5)
            continue;
        // An x of 300 arrives as bytes 1 and 44 and is rebuilt as 1 × 256 + 44.
        if (m_parse[4] == kEtx)
            DrawDot(m_parse[0] * 256 + m_parse[1], m_parse[2] * 256 + m_parse[3]);
        // a record is five bytes after its STX, whole or not: wait for the next STX
        std::memset(m_parse, 0, sizeof m_parse);
        m_nParseState = 0;
        m_nParseIndex = 0;
    }
    return 0;
}

void CSignScreenDlg::DrawDot(int x, int y)
{
    if (!m_dots.isNull()) {
        QPainter p(&m_dots);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawEllipse(QRect(x, y, m_nDotSize, m_nDotSize));
    }
    // The repaint rectangle is one pixel larger than the dot, so the ellipse's edge is covered.
    update(QRect(x, y, m_nDotSize + 1, m_nDotSize + 1));

    if (m_nAreaWidth <= 0 || m_nAreaHeight <= 0 || !InArea(x, y))
        return;
    // Area pixels scale down to image cells: with an area three times the image's width, area
    // columns 0 to 2 all fall in cell column 0.
    const unsigned c = static_cast<unsigned>(x - m_nAreaLeft) * kSignImageWidth / static_cast<unsigned>(m_nAreaWidth);
    const unsigned r = static_cast<unsigned>(y - m_nAreaTop) * kSignImageHeight / static_cast<unsigned>(m_nAreaHeight);
    const unsigned bit = r * kSignImageWidth + c;
    // The row image packs each image row from left to right, with the leftmost column of each byte
    // in its high bit.
    m_rowImage[bit / 8] |= static_cast<BYTE>(0x80u >> (c % 8));
    // The page image has one byte per column for each band of 8 rows, with row r in bit r % 8: row
    // 10, column 5 sets bit 2 of byte kSignImageWidth + 5.
    m_pageImage[(r / 8) * kSignImageWidth + c] |= static_cast<BYTE>(1u << (r % 8));
    // Each dot counts, so a dot landing on an already set cell counts again.
    ++m_nPixelCount;
}

void CSignScreenDlg::paintEvent(QPaintEvent* event)
{
    CQXDialog::paintEvent(event);
    QPainter p(this);
    // The area is filled white under the overlay at every paint, so it shows white wherever no dot
    // was drawn.
    p.fillRect(QRect(m_nAreaLeft, m_nAreaTop, m_nAreaWidth, m_nAreaHeight), Qt::white);
    if (!m_dots.isNull())
        p.drawImage(QPoint(0, 0), m_dots);
}
