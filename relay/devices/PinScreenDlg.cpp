#include "relay/devices/PinScreenDlg.h"

#include "relay/core/EnvRegConfig.h"
#include "relay/core/Foreground.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/devices/DevPad.h"
#include "shared/ui/MFCButtonEx.h"
#include "shared/ui/QXMessageBox.h"
#include "shared/ui/QXStatic.h"
#include "shared/ui/Resources.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QScreen>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr QColor kBackground(235, 235, 235);
constexpr QColor kBrand(9, 122, 192);
constexpr QColor kButtonText(255, 255, 255);
constexpr QColor kButtonHotText(193, 191, 191);
constexpr QColor kKeyFace(255, 255, 255);
constexpr QColor kKeyHover(204, 204, 204);
constexpr QColor kKeyPressed(187, 187, 187);
constexpr QColor kKeyText(0, 0, 0);
constexpr QColor kBarBackground(255, 255, 255);

// what the field shows for each keyed digit
constexpr char16_t kMaskChar = u'\u25CF';
constexpr int kPromptLeft = 10;

constexpr DeviceDialogConfig kConfig{
    "CPinScreenDlg",
    "",
    1, // one (unused) port member
    0, // no job kinds
    CPinScreenDlg::kRunWaiting,
    0,    // no initialisation
    0,    // no job limit: the countdown bounds the entry
    true, // countdown against the time limit
    true, // no port, no reading-mode letters
    false,
    false,
    IDCANCEL, // a failed entry ends with IDCANCEL
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    nullptr,
    0,
    true, // on screen alone
    false,
    false, // no signature stream
};

void Place(QWidget* w, const ScreenRect& r)
{
    w->setGeometry(r.left, r.top, r.Width(), r.Height());
}

QString KeyStyle()
{
    return QStringLiteral("border: none;");
}

} // namespace

CPinScreenDlg::CPinScreenDlg(QWidget* parent) : DeviceDialog<CDialog>(parent)
{
    std::memset(m_szPin, 0, sizeof m_szPin);
    m_nTimeLimit = kDefaultTimeLimit;

    m_prompt1 = new CQXStatic(this);
    m_prompt1->setObjectName(QStringLiteral("prompt1"));
    m_prompt2 = new CQXStatic(this);
    m_prompt2->setObjectName(QStringLiteral("prompt2"));
    for (CQXStatic* prompt : {m_prompt1, m_prompt2}) {
        prompt->setTextFormat(Qt::PlainText);
        prompt->SetAlignment(Qt::AlignCenter);
    }

    // it shows only the mask: no digit ever stands in the control
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("entry"));
    m_field->setReadOnly(true);
    m_field->setMaxLength(kPinMax);
    m_field->setAlignment(Qt::AlignCenter);
    m_field->setContextMenuPolicy(Qt::NoContextMenu);
    m_field->setStyleSheet(QStringLiteral("QLineEdit { color: rgb(%1, %2, %3); background: rgb(%4, %5, %6); "
                                          "border: none; }")
                               .arg(kButtonText.red())
                               .arg(kButtonText.green())
                               .arg(kButtonText.blue())
                               .arg(kBrand.red())
                               .arg(kBrand.green())
                               .arg(kBrand.blue()));

    const auto key = [this](const QString& text, const char* name) {
        auto* button = new CMFCButtonEx(text, this);
        button->setObjectName(QString::fromLatin1(name));
        button->SetFaceColors(kKeyFace, kKeyHover, kKeyPressed);
        button->SetTextColors(kKeyText, kKeyText);
        button->setStyleSheet(KeyStyle());
        button->setFocusPolicy(Qt::NoFocus); // the keyboard stays with the field
        return button;
    };
    static const char* const names[10] = {"key0", "key1", "key2", "key3", "key4",
                                          "key5", "key6", "key7", "key8", "key9"};
    for (int d = 0; d <= 9; ++d) {
        m_digits[d] = key(QString::number(d), names[d]);
        QObject::connect(m_digits[d], &QPushButton::clicked, this, [this, d] { OnDigit(static_cast<char>('0' + d)); });
    }
    m_clear = key(QStringLiteral("정정"), "keyClear");
    QObject::connect(m_clear, &QPushButton::clicked, this, [this] { OnClear(); });
    m_back = key(QStringLiteral("←"), "keyBack");
    QObject::connect(m_back, &QPushButton::clicked, this, [this] { OnBack(); });

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setTextVisible(false);
    m_progress->setStyleSheet(QStringLiteral("QProgressBar { background: rgb(%1, %2, %3); border: 1px solid "
                                             "rgb(205, 211, 218); border-radius: 0px; } "
                                             "QProgressBar::chunk { background: rgb(%4, %5, %6); }")
                                  .arg(kBarBackground.red())
                                  .arg(kBarBackground.green())
                                  .arg(kBarBackground.blue())
                                  .arg(kBrand.red())
                                  .arg(kBrand.green())
                                  .arg(kBrand.blue()));

    const auto command = [this](const QString& text, const char* name) {
        auto* button = new CMFCButtonEx(text, this);
        button->setObjectName(QString::fromLatin1(name));
        button->SetFaceColors(kBrand, kBrand, kBrand);
        button->SetTextColors(kButtonText, kButtonHotText);
        button->setStyleSheet(KeyStyle());
        button->setFocusPolicy(Qt::NoFocus);
        return button;
    };
    m_ok = command(QStringLiteral("입력"), "ok");
    QObject::connect(m_ok, &QPushButton::clicked, this, [this] { OnBnClickedBtnOk(); });
    m_exit = command(QStringLiteral("종료"), "exit");
    QObject::connect(m_exit, &QPushButton::clicked, this, [this] { OnBnClickedBtnExit(); });
}

CPinScreenDlg::~CPinScreenDlg()
{
    WipeEntry();
}

void CPinScreenDlg::InitVar()
{
    DeviceDialogJob::InitVar();
    m_nTimeLimit = kDefaultTimeLimit;
    m_nPromptVariant = 0;
    m_buttonFont = QFont();
    m_keyFont = QFont();
    WipeEntry();
}

const DeviceDialogConfig& CPinScreenDlg::Config() const
{
    return kConfig;
}

const DeviceDialogTexts& CPinScreenDlg::Texts() const
{
    static const DeviceDialogTexts texts{
        "비밀번호 요청 송/수신 포인트 버퍼 NULL Error"_cp,
        "리더기 기능 요청 구분 오류"_cp,
        "리더기 시리얼 Class NULL Error"_cp,
        "리더기 초기화 Serial Write Error"_cp,
        "리더기 거래 거절(NAK/ESC/EOT) 종료 수신"_cp,
        "리더기 시리얼 응답 데이터 미 정의 오류"_cp,
        "거래 거절(ACK/NAK/EOT) 종료 수신"_cp,
        "시리얼 응답 데이터 LRC 체크 오류"_cp,
        "시리얼 응답 데이터 미 정의 오류"_cp,
        "기능 요청 시리얼 응답 TIME-OUT 오류"_cp,
        "비밀번호 요청 전체 처리 TIME-OUT 오류"_cp,
        "클래스 메인 처리 미 정의 오류"_cp,
        "사용자 종료 요청"_cp,
        "프로그램 종료 요청"_cp,
    };
    return texts;
}

BOOL CPinScreenDlg::OnInitDialog()
{
    // the keypad talks to no device: a port left in the members is never attached
    for (CSerialProc*& port : m_pSerial)
        port = nullptr;
    // the customer must see the keypad
    SetShowFlag(1);
    WipeEntry();
    InitLayout();
    ForceForegroundWindow(this);
    return DeviceDialog<CDialog>::OnInitDialog(); // running flag, job start posted
}

void CPinScreenDlg::InitLayout()
{
    const PinScreenLayout& layout = PinScreenLayoutFor(EnvRegConfig.SCREENINFO);
    const bool several = m_nPromptVariant == 1;
    setWindowTitle(several ? QStringLiteral("복수계좌 비밀번호 입력") : QStringLiteral("출금계좌 비밀번호 입력"));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kBackground);
    setPalette(palette);
    setAutoFillBackground(true);
    // changing the flags of a shown window hides it: set them only when they change
    if (!(windowFlags() & Qt::WindowStaysOnTopHint))
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setFixedSize(layout.width, layout.height);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desk = screen->availableGeometry();
        move(desk.left() + (desk.width() - layout.width) / 2, desk.top() + (desk.height() - layout.height) / 2);
    }

    // points at the screen's vertical resolution, cut toward zero
    const int textPixels = logicalDpiY() * layout.textPoints / 72;
    const int keyPixels = logicalDpiY() * layout.keyPoints / 72;
    m_buttonFont = qx::ui::DialogFont(textPixels, true);
    m_keyFont = qx::ui::DialogFont(keyPixels, true);

    Place(m_prompt1,
          {kPromptLeft, layout.promptTop1, layout.width - kPromptLeft, layout.promptTop1 + layout.promptHeight});
    Place(m_prompt2,
          {kPromptLeft, layout.promptTop2, layout.width - kPromptLeft, layout.promptTop2 + layout.promptHeight});
    for (CQXStatic* prompt : {m_prompt1, m_prompt2})
        prompt->SetFontSize(textPixels, true, false);
    m_prompt1->setText(several ? QStringLiteral("복수계좌 비밀번호를 입력해주세요")
                               : QStringLiteral("출금계좌 비밀번호를 입력해주세요"));
    m_prompt2->setText(QStringLiteral("(Please enter customer password)"));

    Place(m_field, layout.field);
    m_field->setFont(m_keyFont);

    // telephone order: 1 2 3 / 4 5 6 / 7 8 9 / 정정 0 ←
    CMFCButtonEx* const grid[4][3] = {{m_digits[1], m_digits[2], m_digits[3]},
                                      {m_digits[4], m_digits[5], m_digits[6]},
                                      {m_digits[7], m_digits[8], m_digits[9]},
                                      {m_clear, m_digits[0], m_back}};
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 3; ++col) {
            CMFCButtonEx* button = grid[row][col];
            button->setGeometry(layout.columnX[col], layout.rowY[row], layout.cellWidth, layout.cellHeight);
            button->setFont(m_keyFont);
        }
    }

    Place(m_progress, layout.progressBar);
    m_progress->setRange(0, std::max(0, m_nTimeLimit));
    m_progress->setValue(0);
    m_progress->setVisible(m_nTimeLimit > 0);

    Place(m_ok, layout.okButton);
    Place(m_exit, layout.exitButton);
    m_ok->setFont(m_buttonFont);
    m_exit->setFont(m_buttonFont);
    ShowEntry();
}

// --- job ---

bool CPinScreenDlg::AcceptsJob()
{
    m_bOkPosted = false;
    m_nStep = kRunWaiting;
    return true;
}

void CPinScreenDlg::SetRunState(int state)
{
    m_nJobState = state;
    m_nStep = state; // the main step's log line shows it
}

bool CPinScreenDlg::Waiting() const
{
    return m_bRunning && m_nJobState == kRunWaiting;
}

void CPinScreenDlg::OnMainProcess(int family, int detail)
{
    const std::string fn = Fn("OnDlgMainProcess");
    // one result per run: a time-out and "입력" queued together give the first one's result, and no
    // PIN block is built after a time-out or an exit
    if (m_nJobState != kRunWaiting) {
        QXLOG('I', fn.c_str(), "비밀번호 처리 완료로 메세지 Skip 처리[%d:%d]"_cp, family, detail);
        return;
    }
    if (family == kFamilyFrame) {
        const bool built = SetDlgPinRes();
        SetRunState(kRunBuilt);
        PostJobEnd(built ? 1 : 0, 0);
        return;
    }
    if (family == kFamilyFault) {
        SetRunState(kRunBuilt);
        SetErrMsg(8208, Texts().userExit);
        PostJobEnd(0, 0);
        return;
    }
    if (family == kFamilyTimeout) {
        SetRunState(kRunBuilt);
        SetErrMsg(8302, Texts().jobTimeout);
        PostJobEnd(0, 0);
        return;
    }
    QXLOG('W', fn.c_str(), "메인 미정의 수신:%ld"_cp, static_cast<long>(family));
}

bool CPinScreenDlg::SetDlgPinRes()
{
    const std::string fn = Fn("SetDlgPinRes");
    QXLOG('I', fn.c_str(), "비밀번호 요청 응답 Set"_cp);
    const char* in = m_pInData;
    // the card number ends at the first "=" or blank of the first 19 bytes, else it is all 19
    int cardLength = kCardNoScan;
    bool ended = false;
    bool digits = true;
    for (int i = 0; i < kCardNoScan; ++i) {
        const char c = in[i];
        if (c == '=' || c == ' ') {
            cardLength = i;
            ended = true;
            break;
        }
        if (c < '0' || c > '9') {
            digits = false; // a zero byte too: nothing after it is read
            break;
        }
    }
    if ((ended && cardLength < kCardNoMin) || !digits) {
        SetErrMsg(8202, "패드 핀 암호화 요청 전문 Error"_cp);
        return false;
    }
    char cardNo[kCardNoScan + 1];
    std::memcpy(cardNo, in, static_cast<std::size_t>(cardLength));
    cardNo[cardLength] = '\0';

    char block[kAnsBlockLen];
    CDevPad pad;
    const int made = pad.MakePinBlock(block, m_szPin, cardNo, m_nPinLen);
    GFWipeBuffer(cardNo, sizeof cardNo);
    if (!made) {
        // the card number and the PIN are digits: only the key material can be refused
        GFWipeBuffer(block, sizeof block);
        SetErrMsg(8204, GFErrText(8204));
        return false;
    }
    std::memset(m_szResult, ' ', kAnswerLen);
    char count[3];
    std::snprintf(count, sizeof count, "%02d", m_nPinLen);
    std::memcpy(m_szResult + kAnsCountAt, count, 2);
    std::memcpy(m_szResult + kAnsFixedAt, "01", 2);
    std::memcpy(m_szResult + kAnsBlockAt, block, kAnsBlockLen);
    GFWipeBuffer(block, sizeof block);
    m_nResultLen = kAnswerLen;
    return true;
}

void CPinScreenDlg::CloseRun(int result)
{
    // the entry and the answer leave only through the caller's buffer
    WipeEntry();
    GFWipeBuffer(m_szResult, sizeof m_szResult);
    m_nResultLen = 0;
    // a notice still open ends with the run, so the caller gets its answer without a click
    if (m_pBox)
        m_pBox->EndDialog(IDOK);
    DeviceDialog<CDialog>::CloseRun(result);
}

void CPinScreenDlg::OnRunEnd()
{
    WipeEntry();
    DeviceDialog<CDialog>::OnRunEnd();
}

void CPinScreenDlg::OnCountdownPosition(int position)
{
    m_progress->setValue(std::clamp(position, m_progress->minimum(), m_progress->maximum()));
}

// --- entry ---

void CPinScreenDlg::WipeEntry()
{
    GFWipeBuffer(m_szPin, sizeof m_szPin);
    m_nPinLen = 0;
    m_bOkPosted = false;
    if (m_field)
        m_field->clear();
}

void CPinScreenDlg::ShowEntry()
{
    m_field->setText(QString(m_nPinLen, QChar(kMaskChar)));
    m_field->setCursorPosition(m_nPinLen);
}

void CPinScreenDlg::OnDigit(char digit)
{
    if (!Waiting() || m_bOkPosted)
        return;
    if (m_nPinLen < kPinMax) {
        m_szPin[m_nPinLen++] = digit;
        ShowEntry();
        return;
    }
    m_field->setFocus();
    m_field->setCursorPosition(m_nPinLen);
}

void CPinScreenDlg::OnBack()
{
    if (!Waiting() || m_bOkPosted)
        return;
    if (m_nPinLen > 0) {
        m_szPin[--m_nPinLen] = '\0';
        ShowEntry();
        return;
    }
    m_field->setFocus();
    m_field->setCursorPosition(0);
}

void CPinScreenDlg::OnClear()
{
    if (!Waiting() || m_bOkPosted)
        return;
    GFWipeBuffer(m_szPin, sizeof m_szPin);
    m_nPinLen = 0;
    ShowEntry();
}

void CPinScreenDlg::OnBnClickedBtnOk()
{
    QXLOG('I', Fn("OnBnClickedBtnOk").c_str(), "입력 버튼 클릭"_cp);
    if (!Waiting() || m_bOkPosted || m_pBox)
        return;
    if (m_nPinLen >= kPinMin) {
        m_bOkPosted = true;
        PostMessage(WM_DLG_MAIN_PROCESS, kFamilyFrame, kDetailOk);
        return;
    }
    // too short: a notice, and the entry goes on under the same countdown
    CQXMessageBox box("비밀번호를 확인하여 주십시오"_cp, 0, 0, 1, this);
    m_pBox = &box;
    box.DoModal();
    m_pBox = nullptr;
    if (Waiting())
        m_field->setFocus();
}

void CPinScreenDlg::OnBnClickedBtnExit()
{
    QXLOG('I', Fn("OnBnClickedBtnExit").c_str(), "종료 버튼 클릭"_cp);
    PostUserExit();
}

void CPinScreenDlg::OnClose()
{
    QXLOG('I', Fn("OnClose").c_str(), "닫기 버튼 클릭"_cp);
    PostUserExit();
}

void CPinScreenDlg::PostUserExit()
{
    if (m_bRunning)
        PostMessage(WM_DLG_MAIN_PROCESS, kFamilyFault, kDetailExit);
}

bool CPinScreenDlg::JobPreTranslateKey(const QKeyEvent& key)
{
    const int k = key.key();
    const Qt::KeyboardModifiers mods = key.modifiers();
    const bool keypad = (mods & Qt::KeypadModifier) != 0;
    if (k == Qt::Key_F4 && (mods & Qt::AltModifier))
        return false; // the window's close request
    if (k >= Qt::Key_0 && k <= Qt::Key_9 && !(mods & (Qt::ControlModifier | Qt::AltModifier))) {
        OnDigit(static_cast<char>('0' + (k - Qt::Key_0)));
        return true;
    }
    if (k == Qt::Key_Backspace || k == Qt::Key_Delete || (keypad && (k == Qt::Key_Period || k == Qt::Key_Comma))) {
        OnBack();
        return true;
    }
    if (k == Qt::Key_Return || k == Qt::Key_Enter) {
        if (EnvRegConfig.KEY_EVNET != 0)
            OnBnClickedBtnOk();
        return true;
    }
    if (k == Qt::Key_Escape) {
        if (EnvRegConfig.KEY_EVNET != 0)
            OnBnClickedBtnExit();
        return true;
    }
    return true; // Space, letters, Tab and the rest do nothing
}
