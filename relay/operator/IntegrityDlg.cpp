#include "relay/operator/IntegrityDlg.h"

#include "platform/Cp949.h"
#include "platform/CpLiteral.h"
#include "platform/SettingsStore.h"
#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/Foreground.h"
#include "relay/core/IntegrityHistory.h"
#include "relay/core/Log.h"
#include "relay/core/OperatorDialogs.h"
#include "relay/core/SerialProc.h"
#include "relay/devices/Reader1TrDlg.h"
#include "relay/operator/OperatorLook.h"
#include "shared/ui/MFCButtonEx.h"

#include <QKeyEvent>
#include <QTableWidget>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

namespace {

constexpr int kListWidth = 480; // five equal parts: 2 + 2 + 1
constexpr int kListHeight = 220;
constexpr int kButtonWidth = 120;
constexpr int kButtonHeight = 36;
constexpr int kMargin = 10;

// IntegrityRecord: 41 bytes.
constexpr int kRecordTimeOffset = 0;
constexpr int kRecordTimeLen = 19; // "YYYY-MM-DD hh:mm:ss"
constexpr int kRecordResultOffset = 20;
constexpr int kRecordResultLen = 4;
constexpr int kRecordCertOffset = 25;
constexpr int kRecordCertLen = 16;
// The stored Base64 text is read up to 64 characters and decodes into at most 64 bytes.
constexpr int kStoredTextMax = 64;
constexpr int kDecodedMax = 64;

// The reader's integrity answer (and its stand-in when there was none).
constexpr int kAnswerResultOffset = 16;
constexpr int kAnswerTimeOffset = 17;
constexpr int kTimeStampLen = 14;

const char* kJobFn = "CIntegrityDlg::OnDlgJobIntegrity";

QString FieldText(const char* bytes, int width)
{
    return qx::Cp949ToQString(std::string_view(bytes, strnlen(bytes, static_cast<std::size_t>(width))));
}

} // namespace

CIntegrityDlg::CIntegrityDlg(QWidget* parent) : CDialog(parent)
{
    std::memset(m_szMsrReq, 0, sizeof m_szMsrReq);
    std::memset(m_szMsrRes, 0, sizeof m_szMsrRes);

    setFixedSize(kListWidth + 2 * kMargin, kListHeight + kButtonHeight + 3 * kMargin);
    m_pList = new QTableWidget(this);
    m_pList->setObjectName(QString::number(IDC_LIST));
    m_pList->setGeometry(kMargin, kMargin, kListWidth, kListHeight);
    m_pButton = new CMFCButtonEx(QStringLiteral("무결성점검"), this);
    m_pButton->setObjectName(QString::number(IDC_INTEGRITY));
    m_pButton->setGeometry(kMargin + kListWidth - kButtonWidth, kListHeight + 2 * kMargin, kButtonWidth,
                           kButtonHeight);
    m_pButton->setFocusPolicy(Qt::NoFocus);
    QObject::connect(m_pButton, &QPushButton::clicked, m_pButton, [this] { OnBnClickedIntegrity(); });

    MapMessage(WM_DLG_JOB_RUN, &CIntegrityDlg::OnDlgJobIntegrity);
}

CIntegrityDlg::~CIntegrityDlg()
{
    std::memset(m_szMsrReq, 0, sizeof m_szMsrReq);
    std::memset(m_szMsrRes, 0, sizeof m_szMsrRes);
}

void CIntegrityDlg::SetIntegrityHistory(const char* record)
{
    ::SetIntegrityHistory(record);
}

int CIntegrityDlg::RowCount() const
{
    return m_pList->rowCount();
}

QString CIntegrityDlg::RowText(int row, int column) const
{
    return OperatorListText(*m_pList, row, column);
}

BOOL CIntegrityDlg::OnInitDialog()
{
    const BOOL r = CDialog::OnInitDialog();
    m_bRunning = 0;
    InitLayout();
    ForceForegroundWindow(this);
    return r;
}

void CIntegrityDlg::InitLayout()
{
    setWindowTitle(QStringLiteral("무결성 점검 내역"));
    SetOperatorDialogLook(*this);
    SetOperatorButtonLook(*m_pButton, m_bRunning != 0);
    // w is the list's width / 5: 2w, 2w, w
    SetOperatorListLook(*m_pList, {{QStringLiteral("무결성 점검 일시"), 0.4, Qt::AlignLeft},
                                   {QStringLiteral("모델명"), 0.4, Qt::AlignLeft},
                                   {QStringLiteral("결과"), 0.2, Qt::AlignHCenter}});
    const int w = m_pList->width() / 5;
    m_pList->setColumnWidth(kColTime, 2 * w);
    m_pList->setColumnWidth(kColModel, 2 * w);
    m_pList->setColumnWidth(kColResult, w);
    // the columns share the list's outer width: the frame's few pixels need no scroll bar
    m_pList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    LoadIntegrityHistory();
}

void CIntegrityDlg::LoadIntegrityHistory()
{
    m_pList->setRowCount(0);
    std::vector<qx::RegNamedValue> values;
    if (qx::SettingsStore::Process().EnumValues(kRegKeyIntegrity, values) != qx::StoreStatus::Ok)
        return;
    // in the store's order, not sorted by time
    for (const qx::RegNamedValue& value : values) {
        if (strcasecmp(value.name.c_str(), "INTEGRITY_INDEX") == 0)
            continue;
        const std::string& data = value.value.data;
        const int length = static_cast<int>(strnlen(data.c_str(), std::min<std::size_t>(data.size(), kStoredTextMax)));
        if (length == 0)
            continue;
        char record[kDecodedMax + 1];
        GFBase64Decode(data.c_str(), length, record, sizeof record);
        const QString certNo = record[kRecordCertOffset] == '\0'
                                   ? QString(kRecordCertLen, QLatin1Char(' '))
                                   : FieldText(record + kRecordCertOffset, kRecordCertLen);
        AppendOperatorListRow(*m_pList, {FieldText(record + kRecordTimeOffset, kRecordTimeLen), certNo,
                                         FieldText(record + kRecordResultOffset, kRecordResultLen)});
    }
}

void CIntegrityDlg::OnBnClickedIntegrity()
{
    if (m_bRunning || !IsRunning())
        return;
    m_bRunning = 1;
    SetOperatorButtonLook(*m_pButton, true);
    m_pList->setRowCount(0);
    // the check runs after the click has been handled
    PostMessage(WM_DLG_JOB_RUN);
}

LRESULT CIntegrityDlg::OnDlgJobIntegrity(WPARAM, LPARAM)
{
    {
        CReader1TrDlg reader(this);
        for (int slot = 1; slot <= kDeviceSlotCount; ++slot) {
            // the program's end stops the check: readers not reached get no row and no record
            if (IsProgramEnding())
                break;
            DeviceInfo device;
            if (device.Load(slot) != 1 || device.IsCertified != 1)
                continue;
            CSerialProc serial(slot);
            if (serial.Open(device.Port, device.BaudRate) != 1) {
                QXLOG('N', kJobFn, "RS232 Port open failed. DeviceKind: [%d]", slot);
                continue;
            }
            std::memset(m_szMsrReq, 0, sizeof m_szMsrReq);
            std::memset(m_szMsrRes, 0, sizeof m_szMsrRes);
            GFGetNowTime(m_szMsrReq);
            const int result = reader.RunKind(&serial, m_szMsrReq, kTimeStampLen, m_szMsrRes,
                                              CReader1TrDlg::kKindIntegrity, 1, 1, 1);
            // a run the program's end cut short is no result of the reader
            if (IsProgramEnding()) {
                serial.Close();
                break;
            }
            if (result == IDOK) {
                AddIntegrityResult(true, slot);
            } else {
                // the reader dialog's error record gives way to a stand-in answer
                std::memset(m_szMsrRes, ' ', sizeof m_szMsrRes);
                m_szMsrRes[kAnswerResultOffset] = 'E';
                std::memcpy(m_szMsrRes + kAnswerTimeOffset, m_szMsrReq, kTimeStampLen);
                AddIntegrityResult(false, slot);
            }
            serial.Close();
        }
    }
    if (IsProgramEnding())
        return 0;
    m_bRunning = 0;
    SetOperatorButtonLook(*m_pButton, false);
    return 0;
}

void CIntegrityDlg::AddIntegrityResult(bool answered, int slot)
{
    const char flag = m_szMsrRes[kAnswerResultOffset];
    const char* word = !answered ? "장애"_cp : flag == 'Y' ? "성공"_cp : "실패"_cp;
    // a reader that reports a failed self-check blocks payments as at start-up; a pass or no
    // answer leaves the slot's state as the start-up check left it
    if (answered && flag == 'N') {
        if (DeviceSlot* s = GetDeviceSlot(slot)) {
            s->IntegrityDone = 1;
            s->IntegrityResult = kIntegrityFailed;
        }
    }
    DeviceInfo device;
    device.Load(slot);
    const char* when = m_szMsrRes + kAnswerTimeOffset;
    char record[kIntegrityRecordLen + 1] = {};
    MakeIntegrityRecord(record, sizeof record, when, word, device.GetCertNoHW());
    AppendOperatorListRow(*m_pList, {FieldText(record, kRecordTimeLen), qx::Cp949ToQString(device.GetCertNoHW()),
                                     qx::Cp949ToQString(word)});
    SetIntegrityHistory(record);
}

void CIntegrityDlg::OnOK()
{
    // no OK button: the dialog ends only through its close command
}

void CIntegrityDlg::OnCancel()
{
    if (!m_bRunning)
        CDialog::OnCancel();
}

void CIntegrityDlg::OnClose()
{
    // a close request while the readers are being asked is ignored
    if (!m_bRunning)
        CDialog::OnClose();
}

bool CIntegrityDlg::PreTranslateKey(const QKeyEvent& key)
{
    return IsOperatorSwallowedKey(key, true);
}

int RunIntegrityDialog(QWidget* parent, OperatorDialogArgs&)
{
    CIntegrityDlg dlg(parent);
    return dlg.DoModal();
}
