/*
 * Searches the PC's serial ports for card devices and shows up to kMaxDevices of them in fixed
 * slots. The search button greys both buttons, sets m_bSearching and posts WM_DLG_JOB_RUN, so
 * OnDlgJobSearch runs only after the click has returned. OnDlgJobSearch walks the port list,
 * probes each port with CheckPortDevice and keeps one device-slot record for each port that
 * answers. While m_bSearching is set, OK and close only store a pending result in
 * m_nPendingResult, and the search ends the dialog with it when it returns. CheckPortDevice runs
 * two hidden CReader1TrDlg jobs on its own CSerialProc.
 */
#include "relay/devices/PortSearchDlg.h"

#include "platform/Cp949.h"
#include "platform/SerialPortList.h"
#include "relay/core/CommonFn.h"
#include "relay/core/Log.h"
#include "relay/core/SerialProc.h"
#include "relay/devices/Reader1TrDlg.h"
#include "shared/ui/MFCButtonEx.h"

#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include <cstdlib>
#include <cstring>

namespace {

// Blue face with white text for an active button; light grey face and text while a search runs.
const QColor kBackground(245, 245, 245);
const QColor kButtonFace(9, 122, 192);
const QColor kButtonText(255, 255, 255);
const QColor kButtonHotText(193, 191, 191);
const QColor kInactiveFace(230, 230, 230);
const QColor kInactiveText(193, 191, 191);

// Resource 360 in dialog units.
constexpr int kDialogWidth = 209;
constexpr int kDialogHeight = 204;

// The probe's buffers: the 14-digit time in, the reader's answer (or a record) out.
constexpr int kProbeInputLen = 14;
// 129 bytes leave room for the 103-byte reader information that the information run writes.
constexpr int kProbeOutputSize = 129;

// The sign-pad letters of a device that answers only the initialisation (offsets 39 to 48).
constexpr char kPadLetters[] = "00000S0000";

// The probe holds the wait cursor for as long as it runs, whatever way it returns.
class WaitCursor
{
public:
    // Because the cursor lives in an object, it is restored on every return of the probe after the
    // object is created.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// The name with every "COM" removed and white space trimmed, read as a decimal number.
int PortNumberOf(const std::string& name)
{
    // "COM3" gives 3, and " COM 12" becomes "  12", which is read as 12 from its first non-blank
    // character; nothing left gives 0, and strtol also gives 0 when no digit leads.
    std::string s = name;
    for (size_t at = s.find("COM"); at != std::string::npos; at = s.find("COM"))
        s.erase(at, 3);
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return 0;
    return static_cast<int>(std::strtol(s.c_str() + first, nullptr, 10));
}

// Exactly width bytes are taken, not bytes up to a NUL, so a blank-filled field is converted whole
// before its white space is trimmed.
QString Trimmed(const char* text, int width)
{
    return qx::Cp949ToQString(std::string_view(text, static_cast<size_t>(width))).trimmed();
}

} // namespace

CPortSearchDlg::CPortSearchDlg(QWidget* parent) : CDialog(parent)
{
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFixedSize(DluSize(kDialogWidth, kDialogHeight));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kBackground);
    setPalette(palette);
    setAutoFillBackground(true);

    // A 7-unit margin on each side: 209 - 14 = 195 units.
    const int groupWidth = kDialogWidth - 14;
    for (int i = 0; i < kMaxDevices; ++i) {
        // Groups are 42 units tall and 46 apart: the first three start at 7, 53 and 99, and the
        // third ends at 141, above the message line at 147.
        const int top = 7 + i * 46;
        auto* group = new QGroupBox(QStringLiteral("장치 %1").arg(i + 1), this);
        group->setGeometry(DluRect(7, top, groupWidth, 42));
        auto* label = new QLabel(QStringLiteral("COM Port"), group);
        label->setGeometry(DluRect(8, 12, 40, 12));
        m_pPort[i] = new QLineEdit(group);
        m_pPort[i]->setGeometry(DluRect(50, 11, 60, 12));
        m_pModel[i] = new QLineEdit(group);
        m_pModel[i]->setGeometry(DluRect(8, 26, groupWidth - 16, 12));
        // Display only: both fields are read-only and take no focus.
        for (QLineEdit* edit : {m_pPort[i], m_pModel[i]}) {
            edit->setReadOnly(true);
            edit->setFocusPolicy(Qt::NoFocus);
        }
    }
    m_pMessage = new QLabel(this);
    m_pMessage->setTextFormat(Qt::PlainText);
    m_pMessage->setGeometry(DluRect(7, 147, groupWidth, 14));

    m_pSearch = new CMFCButtonEx(QStringLiteral("자동 검색"), this);
    m_pSearch->setGeometry(DluRect(7, 168, 92, 28));
    m_pOk = new CMFCButtonEx(QStringLiteral("확인"), this);
    m_pOk->setGeometry(DluRect(kDialogWidth - 7 - 92, 168, 92, 28));
    // No button takes focus, so keys cannot press them; PreTranslateKey also holds back Return,
    // Enter, Escape and Space.
    for (CMFCButtonEx* button : {m_pSearch, m_pOk})
        button->setFocusPolicy(Qt::NoFocus);
    QObject::connect(m_pSearch, &QPushButton::clicked, m_pSearch, [this] { OnBnClickedAutoSearch(); });
    QObject::connect(m_pOk, &QPushButton::clicked, m_pOk, [this] { OnBnClickedOk(); });

    // The message posted by the search button lands in OnDlgJobSearch.
    MapMessage(WM_DLG_JOB_RUN, &CPortSearchDlg::OnDlgJobSearch);
}

CPortSearchDlg::~CPortSearchDlg() = default;

QString CPortSearchDlg::PortText(int device) const
{
    // Devices count from 1; a number out of range gives an empty string.
    return device >= 1 && device <= kMaxDevices ? m_pPort[device - 1]->text() : QString();
}

QString CPortSearchDlg::ModelText(int device) const
{
    return device >= 1 && device <= kMaxDevices ? m_pModel[device - 1]->text() : QString();
}

QString CPortSearchDlg::MessageText() const
{
    return m_pMessage->text();
}

BOOL CPortSearchDlg::OnInitDialog()
{
    const BOOL r = CDialog::OnInitDialog();
    InitControls();
    return r;
}

void CPortSearchDlg::InitControls()
{
    setWindowTitle(QStringLiteral("장치 자동 검색"));
    m_nPendingResult = 0;
    // The buttons look inactive only while a search runs; the port fields keep their text, and
    // only the model fields and the pending result are reset.
    const bool active = m_bSearching == 0;
    SetButtonLook(m_pSearch, active);
    SetButtonLook(m_pOk, active);
    for (QLineEdit* model : m_pModel)
        model->clear();
    SetMessage(QStringLiteral("자동 검색 버튼을 클릭해주세요"));
}

void CPortSearchDlg::SetButtonLook(CMFCButtonEx* button, bool active)
{
    if (active) {
        button->SetFaceColors(kButtonFace, kButtonFace, kButtonFace);
        button->SetTextColors(kButtonText, kButtonHotText);
    } else {
        button->SetFaceColors(kInactiveFace, kInactiveFace, kInactiveFace);
        button->SetTextColors(kInactiveText, kInactiveText);
    }
    button->update();
}

void CPortSearchDlg::SetMessage(const QString& text)
{
    m_pMessage->setText(text);
    // the probe that follows keeps the loop busy: the line is painted now
    m_pMessage->repaint();
}

bool CPortSearchDlg::PreTranslateKey(const QKeyEvent& key)
{
    // These four keys are reported as handled here, so none of them ends the dialog or presses a
    // button; every other key goes to CDialog.
    switch (key.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Space:
        return true;
    default:
        return CDialog::PreTranslateKey(key);
    }
}

void CPortSearchDlg::OnOK()
{
    OnBnClickedOk();
}

void CPortSearchDlg::OnCancel()
{
    // a close during a search waits for the probe in progress to return
    if (m_bSearching) {
        // The first result asked for wins: an OK stored earlier is not turned into a cancel.
        if (m_nPendingResult == 0)
            m_nPendingResult = IDCANCEL;
        return;
    }
    EndDialog(IDCANCEL);
}

void CPortSearchDlg::OnBnClickedOk()
{
    if (m_bSearching) {
        // An OK during a search replaces any earlier pending result, a cancel included.
        m_nPendingResult = IDOK;
        return;
    }
    EndDialog(IDOK);
}

void CPortSearchDlg::OnBnClickedAutoSearch()
{
    // A second click during a search, or a click after the dialog has stopped running, does
    // nothing.
    if (m_bSearching || !IsRunning())
        return;
    m_bSearching = 1;
    SetButtonLook(m_pSearch, false);
    SetButtonLook(m_pOk, false);
    // Posting instead of calling lets the click handler return and the inactive look be painted
    // before the probes keep the loop busy.
    PostMessage(WM_DLG_JOB_RUN, 0, 0);
}

void CPortSearchDlg::EnumSerialPorts()
{
    m_portNames = qx::EnumSerialPortNames();
}

LRESULT CPortSearchDlg::OnDlgJobSearch(WPARAM, LPARAM)
{
    EnumSerialPorts();
    m_found.clear();
    // The loop stops once kMaxDevices answers are kept or the program is ending; later ports are
    // not probed.
    for (const std::string& name : m_portNames) {
        if (static_cast<int>(m_found.size()) >= kMaxDevices || IsProgramEnding())
            break;
        SetMessage(QStringLiteral("[%1]에 연결된 장치를 확인중입니다.").arg(QString::fromStdString(name)));
        // The record is filled as a stored slot: port number from the name, the probe baud rate,
        // not the main pad, integrity passed, key exchange done, no reader information received.
        DeviceSlot record{};
        record.Port = PortNumberOf(name);
        record.BaudRate = kProbeBaud;
        record.MainPad = 0;
        record.IntegrityDone = 0;
        record.IntegrityResult = kIntegrityPassed;
        record.KeyExchangeDone = 1;
        record.ReaderInfoReceived = 0;
        // Blanks come first because a failed probe leaves the record unchanged, and a sign pad has
        // only its ten letters written over them.
        std::memset(record.ReaderInfo, ' ', sizeof record.ReaderInfo);
        if (CheckPortDevice(record.ReaderInfo, record.Port) == 1)
            m_found.push_back(record);
    }
    ShowFound();
    m_bSearching = 0;
    SetButtonLook(m_pSearch, true);
    SetButtonLook(m_pOk, true);
    // The pending result ends the dialog only while it is still running, and it is cleared before
    // EndDialog.
    if (m_nPendingResult != 0 && IsRunning()) {
        const int result = m_nPendingResult;
        m_nPendingResult = 0;
        EndDialog(result);
    }
    return 0;
}

void CPortSearchDlg::ShowFound()
{
    if (m_found.empty())
        SetMessage(QStringLiteral("검색된 장치가 없습니다."));
    else
        SetMessage(QStringLiteral("%1대의 장치가 검색 되었습니다.").arg(m_found.size()));
    // Slots beyond the found count are cleared, so a search that finds fewer devices than the last
    // one leaves no old rows.
    for (int i = 0; i < kMaxDevices; ++i) {
        if (i >= static_cast<int>(m_found.size())) {
            m_pPort[i]->clear();
            m_pModel[i]->clear();
            continue;
        }
        const DeviceSlot& d = m_found[static_cast<size_t>(i)];
        m_pPort[i]->setText(QStringLiteral("COM%1").arg(d.Port));
        const char* info = d.ReaderInfo;
        QString model;
        // A certified reader ('C' at kReaderCertifiedOffset) shows its 16 certificate bytes
        // untrimmed; any other device has them trimmed, and an all-blank field shows "서명패드".
        if (info[kReaderCertifiedOffset] == 'C') {
            model = qx::Cp949ToQString(std::string_view(info + kReaderCertNoOffset, 16));
        } else {
            model = Trimmed(info + kReaderCertNoOffset, 16);
            if (model.isEmpty())
                model = QStringLiteral("서명패드");
        }
        m_pModel[i]->setText(model);
    }
}

int CPortSearchDlg::CheckPortDevice(char* readerInfo, int port) const
{
    const char* fn = "CPortSearchDlg::CheckPortDevice";
    // A null buffer gives 0 before any port is opened.
    if (!readerInfo)
        return 0;
    WaitCursor cursor;
    CSerialProc serial(1);
    // When the port does not open, 0 is returned with nothing to close.
    if (serial.Open(port, kProbeBaud) != 1) {
        QXLOG('W', fn, "시리얼 Open 실패 Port:[%d]"_cp, port);
        return 0;
    }
    // the local time YYYYMMDDhhmmss is the input of both runs
    char input[kProbeInputLen + 1];
    GFGetNowTime(input);
    char output[kProbeOutputSize] = {};
    CReader1TrDlg reader;
    // The first run is kind 5 with setting 1 at 1, which CReader1TrDlg requires for that kind, so
    // only the initialisation is tried; any result but IDOK means no device.
    if (reader.RunKind(&serial, input, kProbeInputLen, output, CReader1TrDlg::kKindProbe, 1, 0, 0) != IDOK) {
        serial.Close();
        QXLOG('I', fn, "Port:[%d] 장치 응답 없음"_cp, port);
        return 0;
    }
    // The output is zeroed again so the information run starts from an empty buffer.
    std::memset(output, 0, sizeof output);
    // The second run asks for kind 1 (information); success copies kReaderInfoSize bytes and
    // completes the letters, failure marks a sign pad, and either way the port is closed and 1
    // returned.
    if (reader.RunKind(&serial, input, kProbeInputLen, output, CReader1TrDlg::kKindInfo, 1, 1, 1) == IDOK) {
        std::memcpy(readerInfo, output, kReaderInfoSize);
        CompleteReaderLetters(readerInfo);
        QXLOG('I', fn, "Port:[%d] 리더기 확인"_cp, port);
    } else {
        // it answers the initialisation only: a sign pad, not certified, without reading functions
        std::memcpy(readerInfo + kReaderIcOffset, kPadLetters, sizeof kPadLetters - 1);
        QXLOG('I', fn, "Port:[%d] 서명패드 확인"_cp, port);
    }
    serial.Close();
    return 1;
}
