/*
 * Lists the configured card readers that are certified or carry a hardware certification number,
 * one row per slot, and starts the firmware starter for the one the operator picks. A click on the
 * button takes the topmost selected row, marks the dialog busy and posts a job message carrying
 * that row. The job handler checks for the starter and the program's file version, builds the
 * starter's command text and spawns it. The dialog closes with IDOK only after a successful spawn.
 * m_bRunning ignores further clicks until EndStart clears it, and every exit of the job calls
 * EndStart.
 */
#include "relay/operator/FirmwareUpdateDlg.h"

#include "platform/Cp949.h"
#include "platform/Process.h"
#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Foreground.h"
#include "relay/core/Log.h"
#include "relay/core/OperatorDialogs.h"
#include "relay/operator/OperatorLook.h"
#include "shared/ui/MFCButtonEx.h"
#include "shared/ui/StdMessageBox.h"

#include <QTableWidget>

#include <cstring>

namespace {

constexpr int kListWidth = 400;
constexpr int kListHeight = 160;
constexpr int kButtonWidth = 140;
constexpr int kButtonHeight = 36;

constexpr const char* kFnJob = "CFirmwareUpdateDlg::OnDlgJobUpdate";

// A hardware certification number that holds more than white space.
bool HasCertNo(const char* certNo)
{
    return !GFTrimText(certNo).empty();
}

} // namespace

CFirmwareUpdateDlg::CFirmwareUpdateDlg(QWidget* parent) : CDialog(parent)
{
    // List plus 10-pixel margins: 400 + 20 wide, and 160 + 36 + 30 = 226 high for list, button and
    // three gaps.
    setFixedSize(kListWidth + 20, kListHeight + kButtonHeight + 30);
    SetPlacement(Placement::CentreOnScreen);
    m_pList = new QTableWidget(0, 3, this);
    m_pList->setObjectName(QString::number(IDC_LIST));
    m_pList->setGeometry(10, 10, kListWidth, kListHeight);
    // the columns share the list's width; the frame is no reason to scroll
    m_pList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pButton = new CMFCButtonEx(QStringLiteral("펌웨어 업데이트"), this);
    m_pButton->setObjectName(QString::number(IDC_UPDATE));
    // Right edge lines up with the list's: x = 400 + 10 - 140 = 270, y = 160 + 20 = 180.
    m_pButton->setGeometry(kListWidth + 10 - kButtonWidth, kListHeight + 20, kButtonWidth, kButtonHeight);
    m_pButton->setFocusPolicy(Qt::NoFocus);
    QObject::connect(m_pButton, &QPushButton::clicked, m_pButton, [this] { OnBnClickedUpdate(); });
    // The posted job message from OnBnClickedUpdate lands in OnDlgJobUpdate.
    MapMessage(WM_DLG_JOB_RUN, &CFirmwareUpdateDlg::OnDlgJobUpdate);
}

CFirmwareUpdateDlg::~CFirmwareUpdateDlg() = default;

int CFirmwareUpdateDlg::RowCount() const
{
    return m_pList->rowCount();
}

QString CFirmwareUpdateDlg::RowText(int row, int column) const
{
    return OperatorListText(*m_pList, row, column);
}

BOOL CFirmwareUpdateDlg::OnInitDialog()
{
    const BOOL r = CDialog::OnInitDialog();
    InitLayout();
    ForceForegroundWindow(this);
    return r;
}

bool CFirmwareUpdateDlg::PreTranslateKey(const QKeyEvent& key)
{
    return IsOperatorSwallowedKey(key, false);
}

void CFirmwareUpdateDlg::InitLayout()
{
    setWindowTitle(QStringLiteral("펌웨어 업데이트"));
    SetOperatorDialogLook(*this, kOperatorBackgroundDark);
    // a run starts idle, also when the object served an earlier run
    m_bRunning = 0;
    UpdateButtonLook(true);
    m_pList->clear();
    m_pList->setRowCount(0);
    SetOperatorListLook(*m_pList, {{QStringLiteral("모델명"), 0.5, Qt::AlignLeft},
                                   {QStringLiteral("COM Port"), 0.25, Qt::AlignHCenter},
                                   {QStringLiteral("Baudrate"), 0.25, Qt::AlignHCenter}});
    LoadRows();
}

void CFirmwareUpdateDlg::LoadRows()
{
    // Slots that fail to load are skipped, so rows need not match slot numbers; the job reads port
    // and baud from the row text.
    for (int slot = 1; slot <= kDeviceSlotCount; ++slot) {
        DeviceInfo device;
        if (device.Load(slot) != 1)
            continue;
        // a certified reader, or failing that one that knows its certification number
        if (device.IsCertified != 1 && !HasCertNo(device.GetCertNoHW()))
            continue;
        // The model column shows the hardware certification number.
        AppendOperatorListRow(*m_pList, {qx::Cp949ToQString(device.GetCertNoHW()),
                                         QStringLiteral("COM%1").arg(device.Port), QString::number(device.BaudRate)});
    }
}

void CFirmwareUpdateDlg::UpdateButtonLook(bool enabled)
{
    // The look helper's flag means busy, so it is the inverse of enabled.
    SetOperatorButtonLook(*m_pButton, !enabled);
    m_pButton->update();
}

void CFirmwareUpdateDlg::OnBnClickedUpdate()
{
    if (m_bRunning != 0)
        return;
    // selectedItems returns cells, several per row; the loop keeps the smallest row index among
    // them.
    const QList<QTableWidgetItem*> selected = m_pList->selectedItems();
    int row = -1;
    for (const QTableWidgetItem* item : selected)
        if (row < 0 || item->row() < row)
            row = item->row();
    if (row < 0) {
        CStdMessageBox::Show("선택된 장치가 없습니다"_cp.view(), MB_OK, this);
        return;
    }
    // Set before posting, so clicks arriving before the job runs are ignored.
    m_bRunning = 1;
    UpdateButtonLook(false);
    // The job runs after this click handler returns, with the row passed in wParam.
    PostMessage(WM_DLG_JOB_RUN, static_cast<WPARAM>(row), 0);
}

void CFirmwareUpdateDlg::EndStart()
{
    m_bRunning = 0;
    UpdateButtonLook(true);
}

std::string CFirmwareUpdateDlg::MakeStarterCommandText(const std::string& version, const QString& portText,
                                                       const QString& baudText)
{
    QString port = portText;
    port.remove(QStringLiteral("COM"));
    return "VELA;" + version + ";" + qx::QStringToCp949(port) + ";" + qx::QStringToCp949(baudText) + ";";
}

LRESULT CFirmwareUpdateDlg::OnDlgJobUpdate(WPARAM wParam, LPARAM)
{
    const int row = static_cast<int>(wParam);
    // A row outside the list ends the attempt quietly, with the button usable again.
    if (row < 0 || row >= m_pList->rowCount()) {
        EndStart();
        return 0;
    }
    const std::string folder = EnvRegConfig.EXEPATH;
    const std::string starter = folder + kStarterFile;
    if (!GFIsRegularFile(starter)) {
        EndStart();
        QXLOG('I', kFnJob, "QX_ReaderFlash.exe 없음. SKIP 처리"_cp);
        return 0;
    }
    std::string version;
    // The version sent is the program file's (EXENM), not the starter's.
    if (GFGetFileVersion(version, folder + EnvRegConfig.EXENM, "FileVersion") != 1) {
        EndStart();
        QXLOG('I', kFnJob, "파일 버전 조회 실패. SKIP 처리"_cp);
        return 0;
    }
    const std::string commandText = MakeStarterCommandText(version, RowText(row, kColPort), RowText(row, kColBaud));
    QXLOG('I', kFnJob, "QX_ReaderFlash.exe 실행[%s]"_cp, commandText.c_str());
    // a start the system refuses is taken as a missing starter: the operator may try again
    if (!qx::SpawnCommandLine(starter, commandText)) {
        EndStart();
        QXLOG('I', kFnJob, "QX_ReaderFlash.exe 실행 실패. SKIP 처리"_cp);
        return 0;
    }
    // After a successful spawn the starter runs independently and the dialog closes at once.
    EndStart();
    EndDialog(IDOK);
    return 0;
}

int RunFirmwareUpdateDialog(QWidget* parent, OperatorDialogArgs&)
{
    // The operator dialog arguments are not used; the result is DoModal's.
    CFirmwareUpdateDlg dlg(parent);
    return dlg.DoModal();
}
