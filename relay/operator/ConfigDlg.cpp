/*
 * Builds and runs the settings dialog. The constructor lays out every control in dialog units of
 * the dialog font and routes each click of a control with a numeric object name into OnCommand.
 * OnInitDialog fills the fixed lists before LoadEnvConfig selects entries from the live settings
 * record. Edits go to a working copy of the device slots, and the live record and slots stay
 * untouched until a save. OnBnClickedSave runs its checks in order and builds a new record and new
 * slots aside. It writes both in one settings-store batch, and only after the store reports
 * success does it copy them into the live globals and apply the log threshold and message-box
 * settings.
 */
#include "relay/operator/ConfigDlg.h"

#include "platform/Cp949.h"
#include "platform/SettingsStore.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Foreground.h"
#include "relay/core/Log.h"
#include "relay/core/OperatorDialogs.h"
#include "relay/core/Settings.h"
#include "relay/devices/SignRecord.h"
#include "relay/operator/OperatorLook.h"
#include "shared/ui/MFCButtonEx.h"
#include "shared/ui/QXMessageBox.h"
#include "shared/ui/StdMessageBox.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpressionValidator>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Resource 141 in dialog units.
constexpr int kDialogWidth = 343;
constexpr int kDialogHeight = 433;
// Heights of an edit, list or label row and of a check box (dialog units).
constexpr int kFieldHeight = 13;
constexpr int kBoxHeight = 11;

// One entry of a fixed list: its text and the value it stands for.
struct Entry
{
    const char16_t* text;
    int value;
};

// The values are what the record's LOG_SAVE holds; on load a stored value not in the table selects
// the fall-back entry.
constexpr Entry kLogSave[] = {{u"1주", 7}, {u"2주", 14}, {u"3주", 21}, {u"1개월", 31}};
// The fall-back is an index into the table, not a value: IndexOf returns it as the row, and
// ValueOf returns entries[fallback].value, here 7.
constexpr int kLogSaveFallback = 0;
// Each value equals its row, which is why the save stores the list's current index as SCREENINFO
// directly. The load passes -1 as fall-back, so an unknown stored value leaves the list with no
// selection.
constexpr Entry kScreen[] = {{u"1024 * 768", 0}, {u"1280 * 1024", 1}, {u"1080 * 1920", 2}, {u"1080 * 1920 확장", 3}};
constexpr Entry kCardWait[] = {{u"15초", 15}, {u"30초", 30}, {u"45초", 45}, {u"60초", 60}, {u"120초", 120}, {u"180초", 180}};
// A stored wait not in the table, for example 20, selects row 1, and a save with no match writes
// kCardWait[1].value, 30.
constexpr int kCardWaitFallback = 1;
// The last entry stands for 0, so a stored DISPTIME of 0 selects row 3.
constexpr Entry kDispTime[] = {{u"15초", 15}, {u"30초", 30}, {u"45초", 45}, {u"계속", 0}};
constexpr int kDispTimeFallback = 0;

// The level list: the entry, the settings record's word and the log threshold.
struct Level
{
    const char16_t* text;
    const char* word;
    int threshold;
};
// The record keeps a five-character word, so INFO is stored as "INFOM" and WARNING as "WARNI". The
// thresholds fall as the severity rises, from 50 for TRACE to 1 for FATAL.
constexpr Level kLevels[] = {{u"TRACE", "TRACE", 50}, {u"DEBUG", "DEBUG", 40}, {u"INFO", "INFOM", 30},
                             {u"WARNING", "WARNI", 20}, {u"ERROR", "ERROR", 10}, {u"FATAL", "FATAL", 1}};
// Row 2 (INFO) is shown when the stored word matches none of the six words.
constexpr int kLevelFallback = 2;
// Used by the save only when the selected text matches no entry of kLevels.
constexpr int kOtherLevelThreshold = 1;

QString Text(const char16_t* text)
{
    return QString::fromUtf16(text);
}

// Rows are inserted in table order, so row i always stands for entries[i], and IndexOf's result
// can be given to setCurrentIndex as it is.
template <std::size_t N> void FillList(QComboBox* list, const Entry (&entries)[N])
{
    list->clear();
    for (std::size_t i = 0; i < N; ++i)
        list->insertItem(static_cast<int>(i), Text(entries[i].text));
}

// The entry that stands for the value, else the fall-back (-1: none).
template <std::size_t N> int IndexOf(const Entry (&entries)[N], int value, int fallback)
{
    // The first matching entry wins. For example, LOG_SAVE 14 gives row 1, and 0 in kLogSave gives
    // the fall-back.
    for (std::size_t i = 0; i < N; ++i)
        if (entries[i].value == value)
            return static_cast<int>(i);
    return fallback;
}

// The value of the selected entry's text (compared exactly), else the fall-back entry's.
template <std::size_t N> int ValueOf(const Entry (&entries)[N], const QString& text, int fallback)
{
    // An empty selection has empty text and so matches nothing. For example, "45초" in kCardWait
    // gives 45, while no match gives kCardWait[1].value, 30.
    for (const Entry& e : entries)
        if (text == Text(e.text))
            return e.value;
    return entries[fallback].value;
}

// atoi: leading blanks, an optional sign, digits up to the first other character; 0 without digits.
int DecimalOf(const QString& text)
{
    // The text passes through Latin-1, so for example " 8080x" gives 8080 and an empty field gives
    // 0.
    return static_cast<int>(std::strtol(text.toLatin1().constData(), nullptr, 10));
}

int CheckState(const QCheckBox* box)
{
    return box->isChecked() ? 1 : 0;
}

QString SignPathText(bool installFolder)
{
    // installFolder is the state of the sign-path box; the CP949 path is turned into a QString for
    // the edit field.
    return qx::Cp949ToQString(SignFilePathIn(installFolder));
}

} // namespace

CConfigDlg::CConfigDlg(QWidget* parent) : CDialog(parent)
{
    // The working slots start zeroed, so a slot never set reads as Port 0.
    std::memset(m_DeviceSlot, 0, sizeof m_DeviceSlot);
    setWindowTitle(QStringLiteral("환경설정"));
    // The font has to come first: DluSize and DluRect measure dialog units in this font.
    SetDialogFont(ShellDlgFont(8));
    SetPlacement(Placement::CentreOnScreen);
    setFixedSize(DluSize(kDialogWidth, kDialogHeight));
    // The controls must exist before ConnectCommands, which finds them by searching the dialog's
    // children.
    CreateControls();
    ConnectCommands();
}

CConfigDlg::~CConfigDlg()
{
    std::memset(m_DeviceSlot, 0, sizeof m_DeviceSlot);
}

// Calls the global overload without arguments; the save calls the one that takes the new slot
// array.
void CConfigDlg::SetDevRegConfig()
{
    ::SetDevRegConfig();
}

void CConfigDlg::SetEnvRegConfig()
{
    ::SetEnvRegConfig(EnvRegConfig);
}

QWidget* CConfigDlg::Control(int id) const
{
    // Ids are the controls' object names, so an id no control carries gives nullptr.
    return FindOperatorControl(*this, id);
}

void CConfigDlg::CreateControls()
{
    // Every rectangle in dialog units of the dialog font (x, y, width, height, inside the group).
    const auto place = [this](QWidget* control, int x, int y, int w, int h) {
        // The rectangle is relative to the control's parent, so controls inside a group are placed
        // from the group's corner.
        control->setGeometry(DluRect(x, y, w, h));
    };
    const auto group = [&](QWidget* parent, const QString& title, int x, int y, int w, int h) {
        // A null parent puts the group on the dialog itself.
        auto* g = new QGroupBox(title, parent ? parent : this);
        place(g, x, y, w, h);
        return g;
    };
    const auto label = [&](QWidget* parent, const QString& text, int x, int y, int w) {
        auto* l = new QLabel(text, parent);
        place(l, x, y, w, kFieldHeight);
        return l;
    };
    const auto edit = [&](QWidget* parent, int id, int x, int y, int w) {
        auto* e = SetOperatorControlId(new QLineEdit(parent), id);
        place(e, x, y, w, kFieldHeight);
        // Every edit field made by this helper is read-only, the server address and port included.
        e->setReadOnly(true);
        return e;
    };
    const auto list = [&](QWidget* parent, int id, int x, int y, int w) {
        auto* c = SetOperatorControlId(new QComboBox(parent), id);
        place(c, x, y, w, kFieldHeight);
        return c;
    };
    const auto check = [&](QWidget* parent, int id, const QString& text, int x, int y, int w) {
        auto* c = SetOperatorControlId(new QCheckBox(text, parent), id);
        place(c, x, y, w, kBoxHeight);
        return c;
    };
    const auto radio = [&](QWidget* parent, int id, const QString& text, int x, int y, int w) {
        auto* r = SetOperatorControlId(new QRadioButton(text, parent), id);
        place(r, x, y, w, kFieldHeight);
        return r;
    };

    // left column
    const int lx = 7, lw = 166;
    QGroupBox* server = group(nullptr, QStringLiteral("서버 접속 설정"), lx, 5, lw, 46);
    label(server, QStringLiteral("IP Address"), 6, 12, 40);
    m_editServerIp = edit(server, IDC_SERVER_IP, 48, 12, 112);
    label(server, QStringLiteral("Port"), 6, 29, 40);
    m_editServerPort = edit(server, IDC_SERVER_PORT, 48, 29, 112);
    // Only digits or an empty text pass the validator.
    m_editServerPort->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")),
                                                                   m_editServerPort));

    for (int i = 0; i < kDeviceSlotCount; ++i) {
        // The slot groups are 94 units apart at a height of 90: slot 1 at y 55, slot 2 at 149,
        // slot 3 at 243, ending at 333 just above the sign-path group at 337.
        QGroupBox* device = group(nullptr, QStringLiteral("장치 %1").arg(i + 1), lx, 55 + i * 94, lw, 90);
        label(device, QStringLiteral("COM Port"), 6, 12, 38);
        m_cbPort[i] = list(device, IDC_PORT[i], 46, 12, 44);
        m_chkMainPad[i] = check(device, IDC_MAINPAD[i], QStringLiteral("서명패드로 사용"), 94, 13, 68);
        label(device, QStringLiteral("모델"), 6, 29, 38);
        m_editModel[i] = edit(device, IDC_MODEL[i], 46, 29, 114);
        QGroupBox* marks = group(device, QStringLiteral("지원하는 기능"), 5, 46, lw - 10, 38);
        m_chkIc[i] = check(marks, IDC_IC[i], QStringLiteral("IC/MS"), 8, 18, 40);
        m_chkNfc[i] = check(marks, IDC_NFC[i], QStringLiteral("NFC"), 50, 18, 34);
        m_chkQr[i] = check(marks, IDC_QR[i], QStringLiteral("QR"), 86, 18, 30);
        m_chkSign[i] = check(marks, IDC_SIGN[i], QStringLiteral("Sign"), 118, 18, 34);
        // The sign-pad box and the capability marks start disabled; OnCommand also takes back any
        // click on a mark.
        for (QCheckBox* box : {m_chkMainPad[i], m_chkIc[i], m_chkNfc[i], m_chkQr[i], m_chkSign[i]})
            box->setEnabled(false);
    }

    QGroupBox* sign = group(nullptr, QStringLiteral("서명 이미지 저장 경로"), lx, 337, lw, 46);
    m_chkSignPath = check(sign, IDC_SIGN_PATH, QStringLiteral("프로그램 실행 경로에 저장"), 6, 12, 150);
    m_editSignPath = edit(sign, IDC_SIGN_PATH_TEXT, 6, 27, lw - 12);

    // right column
    const int rx = 180, rw = 156, cw = rw - 12;
    // With rw 156, each check box in the right column is cw = 144 units wide.
    QGroupBox* extra = group(nullptr, QStringLiteral("부가 기능 설정"), rx, 5, rw, 158);
    label(extra, QStringLiteral("로그 저장 기간"), 6, 12, 62);
    m_cbLogSave = list(extra, IDC_LOG_SAVE, 70, 12, 80);
    label(extra, QStringLiteral("로그 수집 레벨"), 6, 28, 62);
    m_cbLogLevel = list(extra, IDC_LOG_LEVEL, 70, 28, 80);
    label(extra, QStringLiteral("화면 해상도"), 6, 44, 62);
    m_cbScreen = list(extra, IDC_SCREEN, 70, 44, 80);
    label(extra, QStringLiteral("카드 삽입 대기시간"), 6, 60, 62);
    m_cbCardWait = list(extra, IDC_CARD_WAIT, 70, 60, 80);
    m_chkKeyEvent = check(extra, IDC_KEY_EVENT, QStringLiteral("키보드 이벤트 사용"), 6, 77, cw);
    m_chkEmvCheck = check(extra, IDC_EMV_CHECK, QStringLiteral("2nd Generation 사용"), 6, 90, cw);
    m_chkSoloPayment = check(extra, IDC_SOLO_PAYMENT, QStringLiteral("단독결제 기능 사용"), 6, 103, cw);
    m_chkLabelCheck = check(extra, IDC_LABEL_CHECK, QStringLiteral("IC 카드 라벨 선택 사용"), 6, 116, cw);
    m_chkAntiCancel = check(extra, IDC_ANTI_CANCEL, QStringLiteral("부정취소 방지 사용"), 6, 129, cw);
    m_chkEasyIcAdd = check(extra, IDC_EASY_IC_ADD, QStringLiteral("통합간편결제 IC카드 포함"), 6, 142, cw);

    QGroupBox* update = group(nullptr, QStringLiteral("업데이트 설정"), rx, 167, rw, 57);
    m_chkUpdateNotice = check(update, IDC_UPDATE_NOTICE, QStringLiteral("업데이트 알림 기능 사용"), 6, 12, cw);
    m_chkAutoUpdate = check(update, IDC_AUTO_UPDATE, QStringLiteral("업데이트 알림 후 자동 업데이트"), 6, 25, cw);
    label(update, QStringLiteral("업데이트 알림 화면 대기시간"), 6, 39, 92);
    m_cbDispTime = list(update, IDC_DISP_TIME, 100, 39, 50);

    QGroupBox* special = group(nullptr, QStringLiteral("특수 기능(DLL 환경설정)"), rx, 228, rw, 67);
    m_chkDaemonRestart =
        check(special, IDC_DAEMON_RESTART, QStringLiteral("데몬 프로그램 종료된 경우 재실행"), 6, 12, cw);
    m_chkDllMulti = check(special, IDC_DLL_MULTI, QStringLiteral("DLL 중복 사용 허용"), 6, 25, cw);
    m_chkDllFocus = check(special, IDC_DLL_FOCUS, QStringLiteral("DLL 포커스 유지"), 6, 38, cw);
    m_chkDaemonFocus = check(special, IDC_DAEMON_FOCUS, QStringLiteral("데몬 포커스 유지"), 6, 51, cw);

    QGroupBox* http = group(nullptr, QStringLiteral("HTTP/S 로컬 연동 기능"), rx, 299, rw, 74);
    m_chkHttpUse = check(http, IDC_HTTP_USE, QStringLiteral("사용"), 6, 12, cw);
    m_rdoHttps = radio(http, IDC_HTTPS, QStringLiteral("보안연결(HTTPS)"), 6, 26, 78);
    m_editHttpsPort = edit(http, IDC_HTTPS_PORT, 86, 26, 64);
    m_rdoHttp = radio(http, IDC_HTTP, QStringLiteral("일반연결(HTTP)"), 6, 42, 78);
    m_editHttpPort = edit(http, IDC_HTTP_PORT, 86, 42, 64);
    label(http, QStringLiteral("※ HTTPS는 별도설정 필요"), 6, 58, cw);
    // The group is found again by this object name in UpdateData; its ids 0 and 1 are the values
    // of m_nHttpKind.
    auto* kinds = new QButtonGroup(this);
    kinds->setObjectName(QStringLiteral("httpKind"));
    kinds->addButton(m_rdoHttps, 0);
    kinds->addButton(m_rdoHttp, 1);
    // These stay disabled until OnBnClickedHttpUse follows the state of the HTTP-use box.
    for (QWidget* w : std::initializer_list<QWidget*>{m_rdoHttps, m_rdoHttp, m_editHttpsPort, m_editHttpPort})
        w->setEnabled(false);

    m_btnAutoSearch = SetOperatorControlId(new CMFCButtonEx(QStringLiteral("장치 자동 검색"), this), IDC_AUTO_SEARCH);
    // Both buttons sit at y 405 with height 21, ending at 426 inside the height of 433. The save
    // button's left edge is rx + rw - 74 = 262, which right-aligns it with the column.
    place(m_btnAutoSearch, rx, 405, 74, 21);
    m_btnSave = SetOperatorControlId(new CMFCButtonEx(QStringLiteral("저장"), this), IDC_SAVE);
    place(m_btnSave, rx + rw - 74, 405, 74, 21);
}

void CConfigDlg::ConnectCommands()
{
    // Every button-like control reports its click through OnCommand, as a command would.
    for (QAbstractButton* button : findChildren<QAbstractButton*>()) {
        bool ok = false;
        // Only controls whose object name parses as a number are connected. For example, the save
        // button named "1029" calls OnCommand(1029), and group boxes are not buttons at all.
        const int id = button->objectName().toInt(&ok);
        if (ok)
            QObject::connect(button, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
    }
    // an operator's choice only: a selection set by the dialog itself is no notification
    QObject::connect(m_cbPort[0], &QComboBox::activated, this, [this] { OnCbnSelchangePort1(); });
    QObject::connect(m_cbPort[1], &QComboBox::activated, this, [this] { OnCbnSelchangePort2(); });
    QObject::connect(m_cbPort[2], &QComboBox::activated, this, [this] { OnCbnSelchangePort3(); });
}

bool CConfigDlg::OnCommand(int id)
{
    // The marks are tested before the switch because their ids sit in per-slot arrays. Toggling a
    // mark a second time restores the state it had before the click.
    for (int i = 0; i < kDeviceSlotCount; ++i) {
        for (int mark : {IDC_IC[i], IDC_NFC[i], IDC_QR[i], IDC_SIGN[i]}) {
            if (id != mark)
                continue;
            // display only: the click is taken back
            auto* box = ControlAs<QCheckBox>(id);
            box->setChecked(!box->isChecked());
            return true;
        }
    }
    switch (id) {
    case IDC_ANTI_CANCEL:
        // changed only through the settings password
        m_chkAntiCancel->setChecked(!m_chkAntiCancel->isChecked());
        OnBnClickedAntiCancel();
        return true;
    case IDC_SAVE:
        OnBnClickedSave();
        return true;
    case IDC_AUTO_SEARCH:
        OnBnClickedAutoSearch();
        return true;
    case IDC_UPDATE_NOTICE:
        OnBnClickedUpdateNotice();
        return true;
    case IDC_SIGN_PATH:
        OnBnClickedSignPath();
        return true;
    case IDC_HTTP_USE:
        OnBnClickedHttpUse();
        return true;
    default:
        break;
    }
    for (int i = 0; i < kDeviceSlotCount; ++i) {
        // The sign-pad handler takes the slot as 1..3.
        if (id == IDC_MAINPAD[i]) {
            OnBnClickedMainPad(i + 1);
            return true;
        }
    }
    // Ids not handled here, such as the radio buttons and the plain option boxes, return false,
    // and those boxes keep their new state.
    return false;
}

bool CConfigDlg::PreTranslateKey(const QKeyEvent& key)
{
    return IsOperatorSwallowedKey(key, true);
}

BOOL CConfigDlg::OnInitDialog()
{
    // The order matters. The lists are filled before LoadEnvConfig selects rows in them, and the
    // update-notice handler runs after the load, so enabling follows the loaded box state.
    CDialog::OnInitDialog();
    InitControls();
    LoadEnvConfig();
    ShowDeviceSlots();
    OnBnClickedUpdateNotice();
    ForceForegroundWindow(this);
    return TRUE;
}

void CConfigDlg::InitControls()
{
    SetOperatorDialogLook(*this);
    SetOperatorButtonLook(*m_btnAutoSearch);
    SetOperatorButtonLook(*m_btnSave);
    FillPortLists();
    FillList(m_cbLogSave, kLogSave);
    // The drop-down is sized to its entry count, so every entry shows without scrolling.
    SetDropDownHeight(m_cbLogSave, m_cbLogSave->count());
    // The level list is filled by hand because kLevels is not an Entry table.
    m_cbLogLevel->clear();
    for (std::size_t i = 0; i < std::size(kLevels); ++i)
        m_cbLogLevel->insertItem(static_cast<int>(i), Text(kLevels[i].text));
    SetDropDownHeight(m_cbLogLevel, m_cbLogLevel->count());
    FillList(m_cbScreen, kScreen);
    SetDropDownHeight(m_cbScreen, m_cbScreen->count());
    FillList(m_cbCardWait, kCardWait);
    SetDropDownHeight(m_cbCardWait, m_cbCardWait->count());
    FillList(m_cbDispTime, kDispTime);
    SetDropDownHeight(m_cbDispTime, m_cbDispTime->count());
}

void CConfigDlg::SetDropDownHeight(QComboBox* list, int n)
{
    if (list && n > 0)
        list->setMaxVisibleItems(n);
}

void CConfigDlg::LoadEnvConfig()
{
    const EnvRegRecord& c = EnvRegConfig;
    // SERVER_IP may fill its array with no terminating zero, so strnlen bounds the text to the
    // array's size.
    m_editServerIp->setText(qx::Cp949ToQString(std::string_view(c.SERVER_IP, strnlen(c.SERVER_IP, sizeof c.SERVER_IP))));
    m_editServerPort->setText(QString::number(c.SERVER_PORT));

    m_cbLogSave->setCurrentIndex(IndexOf(kLogSave, c.LOG_SAVE, kLogSaveFallback));
    // For example, "INFOM" gives row 2. Any other word, "INFO" included, keeps the fall-back,
    // which is also row 2.
    const std::string word(c.LOG_LEVEL, strnlen(c.LOG_LEVEL, sizeof c.LOG_LEVEL));
    int level = kLevelFallback;
    for (std::size_t i = 0; i < std::size(kLevels); ++i)
        if (word == kLevels[i].word)
            level = static_cast<int>(i);
    m_cbLogLevel->setCurrentIndex(level);
    // An unknown screen value leaves no row selected (-1).
    m_cbScreen->setCurrentIndex(IndexOf(kScreen, c.SCREENINFO, -1));
    m_cbCardWait->setCurrentIndex(IndexOf(kCardWait, c.CARDWAITTIME, kCardWaitFallback));
    m_cbDispTime->setCurrentIndex(IndexOf(kDispTime, c.DISPTIME, kDispTimeFallback));

    // a box is checked exactly when its value is not 0 (never "partially checked")
    const struct
    {
        QCheckBox* box;
        int value;
    } boxes[] = {{m_chkKeyEvent, c.KEY_EVNET},        {m_chkEmvCheck, c.EMV_CHECK},
                 {m_chkSoloPayment, c.SOLOPAYMENT},   {m_chkLabelCheck, c.LABEL_CHECK},
                 {m_chkAntiCancel, c.ANTICANKIND},    {m_chkEasyIcAdd, c.EASYICADDCHK},
                 {m_chkUpdateNotice, c.CHKUPD},       {m_chkAutoUpdate, c.AUTOUPD},
                 {m_chkDaemonRestart, c.PDMAEXEC},    {m_chkDllMulti, c.PMULTYCHK},
                 {m_chkDllFocus, c.PDLLFOCUS},        {m_chkDaemonFocus, c.DMFOCUS},
                 {m_chkSignPath, c.SIGNPATH},         {m_chkHttpUse, c.HTTP_FUNCTION_USE}};
    // The save writes these fields back one by one. PDMAEXEC is written as 99 when its box is
    // checked, while here any non-zero value checks the box.
    for (const auto& b : boxes)
        b.box->setChecked(b.value != 0);

    // The sign path and the HTTP controls are refreshed only after their boxes have taken the
    // loaded state.
    OnBnClickedSignPath();
    m_editHttpsPort->setText(QString::number(c.HTTP_SECURE_PORT));
    m_editHttpPort->setText(QString::number(c.HTTP_PORT));
    OnBnClickedHttpUse();
    m_nHttpKind = c.HTTPS_OR_HTTP_USE;
    // Pushes the loaded kind into the radio pair.
    UpdateData(false);
}

void CConfigDlg::UpdateData(bool fromControls)
{
    if (fromControls) {
        // -1 when neither radio is checked.
        m_nHttpKind = m_rdoHttps->isChecked() ? 0 : m_rdoHttp->isChecked() ? 1 : -1;
        return;
    }
    // neither button for a kind other than 0 and 1
    auto* kinds = findChild<QButtonGroup*>(QStringLiteral("httpKind"));
    // An exclusive group does not let the checked button be unchecked, so exclusivity is lifted
    // while both are set. This lets a kind other than 0 or 1 clear both buttons.
    kinds->setExclusive(false);
    m_rdoHttps->setChecked(m_nHttpKind == 0);
    m_rdoHttp->setChecked(m_nHttpKind == 1);
    kinds->setExclusive(true);
}

void CConfigDlg::OnBnClickedUpdateNotice()
{
    const bool on = m_chkUpdateNotice->isChecked();
    // Only the enabling follows the notice box; the auto-update box and the display time keep
    // their values and are still saved.
    m_chkAutoUpdate->setEnabled(on);
    m_cbDispTime->setEnabled(on);
}

void CConfigDlg::OnBnClickedSignPath()
{
    m_editSignPath->setText(SignPathText(m_chkSignPath->isChecked()));
}

void CConfigDlg::OnBnClickedHttpUse()
{
    const bool on = m_chkHttpUse->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{m_rdoHttps, m_rdoHttp, m_editHttpsPort, m_editHttpPort})
        w->setEnabled(on);
}

// ---- the save --------------------------------------------------------------------------------------

int CConfigDlg::IsAnyDeviceSet() const
{
    // A port list counts as set when its trimmed text is anything but "미사용"; returns 1 on the
    // first such list.
    for (const QComboBox* list : m_cbPort)
        if (list->currentText().trimmed() != QStringLiteral("미사용"))
            return 1;
    return 0;
}

int CConfigDlg::HasNoDuplicatePort() const
{
    const QString unused = QStringLiteral("미사용");
    const QString p1 = m_cbPort[0]->currentText().trimmed();
    const QString p2 = m_cbPort[1]->currentText().trimmed();
    const QString p3 = m_cbPort[2]->currentText().trimmed();
    // Two unused lists are no duplicate. For example, "COM3" in lists 1 and 3 gives 0, while three
    // "미사용" lists give 1.
    if (p1 != unused && (p1 == p2 || p1 == p3))
        return 0;
    if (p2 != unused && p2 == p3)
        return 0;
    return 1;
}

int CConfigDlg::HasCertifiedReader() const
{
    // Reads the working slots, not the lists: a slot with Port 0 is skipped, and a reader counts
    // when its info byte at kReaderCertifiedOffset is 'C'.
    for (const DeviceSlot& s : m_DeviceSlot)
        if (s.Port != 0 && s.ReaderInfo[kReaderCertifiedOffset] == 'C')
            return 1;
    return 0;
}

void CConfigDlg::OnBnClickedSave()
{
    for (const QComboBox* list : m_cbPort) {
        // A negative index means a list with no selection. The checks run in this order, and the
        // first failure shows its message and returns with the dialog still open and nothing
        // changed.
        if (list->currentIndex() < 0) {
            CStdMessageBox::Show("잘못된 포트 설정이 존재합니다."_cp.view(), MB_OK, this);
            return;
        }
    }
    if (!IsAnyDeviceSet()) {
        CStdMessageBox::Show("설정된 장치가 없습니다."_cp.view(), MB_OK, this);
        return;
    }
    if (!HasNoDuplicatePort()) {
        CStdMessageBox::Show("중복으로 설정된 장치가 존재합니다."_cp.view(), MB_OK, this);
        return;
    }
    if (!HasCertifiedReader()) {
        CStdMessageBox::Show("최소 1대의 IC 리더기는 존재해야 합니다."_cp.view(), MB_OK, this);
        return;
    }

    // The new record and slots are built aside; the live ones change only once the store took them.
    EnvRegRecord c = EnvRegConfig;
    const std::string ip = qx::QStringToCp949(m_editServerIp->text().trimmed());
    std::memset(c.SERVER_IP, 0, sizeof c.SERVER_IP);
    // The array is zeroed first and at most sizeof - 1 bytes are copied, so a terminating zero
    // always remains and a longer address is cut short.
    ip.copy(c.SERVER_IP, sizeof c.SERVER_IP - 1);
    c.SERVER_PORT = DecimalOf(m_editServerPort->text());

    DeviceSlot newSlots[kDeviceSlotCount];
    for (int i = 0; i < kDeviceSlotCount; ++i) {
        DeviceSlot& s = newSlots[i];
        const DeviceSlot& live = DeviceSlots[i];
        // Each new slot starts from the working copy, with only the sign-pad flag taken from its
        // box.
        s = m_DeviceSlot[i];
        s.MainPad = CheckState(m_chkMainPad[i]);
        DeviceInfo device;
        if (device.LoadFromRecord(s) != 1) {
            // A slot whose record does not load (result other than 1) is marked done and keeps the
            // rest of the working copy's fields.
            s.IntegrityDone = 1;
            continue;
        }
        // The same device means the same port and equal 16 bytes at kReaderCertNoOffset in both
        // reader infos.
        const bool sameDevice = live.Port == s.Port && std::memcmp(live.ReaderInfo + kReaderCertNoOffset,
                                                                   s.ReaderInfo + kReaderCertNoOffset, 16) == 0;
        if (sameDevice) {
            // the device the checks already ran on keeps their outcome (a failed check stays failed)
            s.IntegrityDone = live.IntegrityDone;
            s.IntegrityResult = live.IntegrityResult;
            s.KeyExchangeDone = live.KeyExchangeDone;
        } else {
            // another device is checked as one loaded at start
            s.IntegrityDone = 0;
            s.IntegrityResult = kIntegrityPassed;
            s.KeyExchangeDone = 1;
        }
        // 0 for a certified device, 1 otherwise.
        s.ReaderInfoReceived = device.IsCertified ? 0 : 1;
    }

    c.KEY_EVNET = CheckState(m_chkKeyEvent);
    c.EMV_CHECK = CheckState(m_chkEmvCheck);
    c.PMULTYCHK = CheckState(m_chkDllMulti);
    c.PDLLFOCUS = CheckState(m_chkDllFocus);
    c.DMFOCUS = CheckState(m_chkDaemonFocus);
    c.SOLOPAYMENT = CheckState(m_chkSoloPayment);
    c.PDMAEXEC = m_chkDaemonRestart->isChecked() ? 99 : 0;
    // The row is written as the value, matching kScreen, where values equal rows.
    c.SCREENINFO = m_cbScreen->currentIndex();

    const QString levelText = m_cbLogLevel->currentText().trimmed();
    // The defaults, the first five CP949 bytes of the text and threshold 1, stay only when no
    // entry's text matches. For example, "WARNING" gives "WARNI" and 20.
    int threshold = kOtherLevelThreshold;
    std::string word = qx::QStringToCp949(levelText).substr(0, 5);
    for (const Level& l : kLevels) {
        if (levelText == Text(l.text)) {
            word = l.word;
            threshold = l.threshold;
        }
    }
    // The word is padded with spaces or cut to exactly five characters, for example "ERR" becomes
    // "ERR  ", and snprintf stays within the array.
    std::snprintf(c.LOG_LEVEL, sizeof c.LOG_LEVEL, "%-5.5s", word.c_str());

    c.DISPTIME = ValueOf(kDispTime, m_cbDispTime->currentText(), kDispTimeFallback);
    c.CHKUPD = CheckState(m_chkUpdateNotice);
    c.AUTOUPD = CheckState(m_chkAutoUpdate);
    c.LABEL_CHECK = CheckState(m_chkLabelCheck);
    c.SIGNPATH = CheckState(m_chkSignPath);
    c.LOG_SAVE = ValueOf(kLogSave, m_cbLogSave->currentText(), kLogSaveFallback);
    c.CARDWAITTIME = ValueOf(kCardWait, m_cbCardWait->currentText(), kCardWaitFallback);
    c.ANTICANKIND = CheckState(m_chkAntiCancel);
    c.EASYICADDCHK = CheckState(m_chkEasyIcAdd);
    // Must come before the kind is written: it reads the radio pair into m_nHttpKind.
    UpdateData(true);
    c.HTTP_FUNCTION_USE = CheckState(m_chkHttpUse);
    c.HTTPS_OR_HTTP_USE = m_nHttpKind;
    c.HTTP_SECURE_PORT = DecimalOf(m_editHttpsPort->text());
    c.HTTP_PORT = DecimalOf(m_editHttpPort->text());

    // all or none: a store that refuses leaves the stored and the live settings as they were
    const qx::StoreStatus stored = qx::SettingsStore::Process().Batch(
        [&] { return ::SetDevRegConfig(newSlots) == 1 && ::SetEnvRegConfig(c) == 1; });
    if (stored != qx::StoreStatus::Ok) {
        QXLOG('E', "CConfigDlg::OnBnClickedSave", "환경설정 저장 실패"_cp);
        CStdMessageBox::Show("설정 저장에 실패하였습니다."_cp.view(), MB_OK, this);
        return;
    }

    // The live slots and record change only here, after the store succeeded, and only then are the
    // log threshold and the message-box screen and focus settings applied.
    std::memcpy(DeviceSlots, newSlots, sizeof newSlots);
    EnvRegConfig = c;
    SetLogThreshold(threshold);
    CQXMessageBox::SetScreenInfo(c.SCREENINFO);
    CQXMessageBox::SetForceForeground(c.DMFOCUS != 0);
    QXLOG('I', "CConfigDlg::OnBnClickedSave", "환경설정 저장 완료"_cp);
    EndDialog(IDOK);
}

int RunConfigDialog(QWidget* parent, OperatorDialogArgs&)
{
    // The arguments are not used; the result is DoModal's, IDOK after a successful save.
    CConfigDlg dlg(parent);
    return dlg.DoModal();
}
