/*
 * Runs a key exchange for every certified reader slot and shows a success or failure mark per row.
 * A click, or opening with auto-close on, posts a job message. Its handler walks the rows. For
 * each row it gets a key signature from the server through CAuthProc, passes it to the reader over
 * that slot's serial port through CReader1TrDlg, and sends the reader's answer back for an IPEK.
 * The reader then applies the IPEK. Only the first failure's message record is kept. It is copied,
 * or a completion record in its place, to the caller's answer buffer. Request and answer buffers
 * are wiped after each row.
 */
#include "relay/devices/KeyChangeDlg.h"

#include "platform/Cp949.h"
#include "relay/core/AuthProc.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/Foreground.h"
#include "relay/core/Log.h"
#include "relay/core/OperatorDialogs.h"
#include "relay/core/SerialProc.h"
#include "relay/devices/KeyExchange.h"
#include "relay/devices/Reader1TrDlg.h"
#include "shared/ui/MFCButtonEx.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QTableWidget>

#include <cstring>

namespace {

const QColor kBackground(245, 245, 245);
const QColor kButtonFace(9, 122, 192);
const QColor kButtonText(255, 255, 255);
const QColor kButtonHotText(193, 191, 191);
const QColor kRunningFace(230, 230, 230);
const QColor kRunningText(193, 191, 191);

constexpr int kListWidth = 400;
constexpr int kListHeight = 180;

const char* kClass = "CKeyChangeDlg::OnDlgJobKeychange";

} // namespace

CKeyChangeDlg::CKeyChangeDlg(QWidget* parent) : CDialog(parent)
{
    std::memset(m_szFepReq, 0, sizeof m_szFepReq);
    std::memset(m_szFepRes, 0, sizeof m_szFepRes);
    std::memset(m_szMsrReq, 0, sizeof m_szMsrReq);
    std::memset(m_szMsrRes, 0, sizeof m_szMsrRes);
    std::memset(m_szKeyRecord, 0, sizeof m_szKeyRecord);
    std::memset(m_szErrMsg, 0, sizeof m_szErrMsg);
    std::memset(m_szOutcome, 0, sizeof m_szOutcome);

    setWindowFlag(Qt::WindowStaysOnTopHint);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // The dialog is fixed at 420 by 250, leaving a 10-pixel margin and room for the button under
    // the list.
    setFixedSize(kListWidth + 20, kListHeight + 70);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kBackground);
    setPalette(palette);
    setAutoFillBackground(true);

    m_pList = new QTableWidget(0, 4, this);
    m_pList->setGeometry(10, 10, kListWidth, kListHeight);
    m_pList->setHorizontalHeaderLabels(
        {QStringLiteral("모델명"), QStringLiteral("COM Port"), QStringLiteral("결과"), QStringLiteral("DeviceKind")});
    m_pList->setShowGrid(true);
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pList->verticalHeader()->setVisible(false);
    // the columns share the list's width; its frame is no reason to scroll
    m_pList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // 200 + 100 + 100 fills the 400-pixel list exactly.
    m_pList->setColumnWidth(kColModel, kListWidth / 2);
    m_pList->setColumnWidth(kColPort, kListWidth / 4);
    m_pList->setColumnWidth(kColResult, kListWidth / 4);
    // The hidden column holds the slot number; ExchangeRow reloads the device from it.
    m_pList->setColumnHidden(kColDeviceKind, true);

    m_pButton = new CMFCButtonEx(QStringLiteral("키 교환"), this);
    m_pButton->setGeometry(kListWidth + 10 - 120, kListHeight + 20, 120, 40);
    SetButtonLook(false);
    // Using the button as the context object ties the connection's lifetime to the button.
    QObject::connect(m_pButton, &QPushButton::clicked, m_pButton, [this] { OnKeyChangeClicked(); });

    // Posting this message from the click defers the exchange, so the click handler and the
    // button's new look return to the event loop first.
    MapMessage(WM_DLG_JOB_KEYCHANGE, &CKeyChangeDlg::OnDlgJobKeychange);
}

CKeyChangeDlg::~CKeyChangeDlg()
{
    WipeWork();
    GFWipeBuffer(m_szErrMsg, sizeof m_szErrMsg);
    GFWipeBuffer(m_szOutcome, sizeof m_szOutcome);
}

void CKeyChangeDlg::WipeWork()
{
    GFWipeBuffer(m_szFepReq, sizeof m_szFepReq);
    GFWipeBuffer(m_szFepRes, sizeof m_szFepRes);
    GFWipeBuffer(m_szMsrReq, sizeof m_szMsrReq);
    GFWipeBuffer(m_szMsrRes, sizeof m_szMsrRes);
    GFWipeBuffer(m_szKeyRecord, sizeof m_szKeyRecord);
    // The lengths are cleared with the bytes so no stale length points into wiped data.
    m_nFepReqLen = m_nFepResLen = m_nMsrReqLen = m_nMsrResLen = 0;
}

int CKeyChangeDlg::RowCount() const
{
    return m_pList->rowCount();
}

QString CKeyChangeDlg::RowText(int row, int column) const
{
    const QTableWidgetItem* item = m_pList->item(row, column);
    // A missing cell gives an empty string, which ExchangeRow treats as a row to skip.
    return item ? item->text() : QString();
}

BOOL CKeyChangeDlg::OnInitDialog()
{
    const BOOL r = CDialog::OnInitDialog();
    setWindowTitle(QStringLiteral("키 교환"));
    // The run flags are reset on every showing, so a reopened dialog can run again.
    m_bRunning = 0;
    m_bFailed = false;
    m_runState = RunState::None;
    SetButtonLook(false);
    LoadRows();
    ForceForegroundWindow(this);
    // a POS (often an unattended kiosk) waits for the answer: nobody may be there to click
    if (m_nAutoClose == 1)
        OnKeyChangeClicked();
    return r;
}

void CKeyChangeDlg::LoadRows()
{
    m_pList->setRowCount(0);
    for (int slot = 1; slot <= kDeviceSlotCount; ++slot) {
        DeviceInfo device;
        // A slot is listed only when it loads with result 1 and is certified; the rest are left
        // out without a row.
        if (device.Load(slot) != 1 || !device.IsCertified)
            continue;
        const int row = m_pList->rowCount();
        m_pList->insertRow(row);
        auto* model = new QTableWidgetItem(qx::Cp949ToQString(device.GetCertNoHW()));
        auto* port = new QTableWidgetItem(QStringLiteral("COM%1").arg(device.Port));
        auto* result = new QTableWidgetItem(QString());
        port->setTextAlignment(Qt::AlignCenter);
        result->setTextAlignment(Qt::AlignCenter);
        m_pList->setItem(row, kColModel, model);
        m_pList->setItem(row, kColPort, port);
        m_pList->setItem(row, kColResult, result);
        m_pList->setItem(row, kColDeviceKind, new QTableWidgetItem(QString::number(slot)));
    }
}

void CKeyChangeDlg::SetButtonLook(bool running)
{
    if (running) {
        m_pButton->SetFaceColors(kRunningFace, kRunningFace, kRunningFace);
        m_pButton->SetTextColors(kRunningText, kRunningText);
    } else {
        m_pButton->SetFaceColors(kButtonFace, kButtonFace, kButtonFace);
        m_pButton->SetTextColors(kButtonText, kButtonHotText);
    }
}

void CKeyChangeDlg::OnKeyChangeClicked()
{
    // m_bRunning blocks a second click while the posted job is pending or running. IsRunning()
    // must also hold.
    if (m_bRunning || !IsRunning())
        return;
    m_bRunning = 1;
    m_runState = RunState::Running;
    SetButtonLook(true);
    PostMessage(WM_DLG_JOB_KEYCHANGE);
}

void CKeyChangeDlg::SetRowResult(int row, bool ok)
{
    if (QTableWidgetItem* item = m_pList->item(row, kColResult))
        item->setText(ok ? QStringLiteral("성공") : QStringLiteral("실패"));
}

void CKeyChangeDlg::RecordFailure(const char* record)
{
    // Only the first failure is kept; later rows' failures never overwrite it.
    if (m_bFailed)
        return;
    m_bFailed = true;
    // Exactly kErrMsgRecordLen bytes are copied and then terminated, so m_szOutcome must hold one
    // byte more than that.
    std::memcpy(m_szOutcome, record, kErrMsgRecordLen);
    m_szOutcome[kErrMsgRecordLen] = '\0';
}

void CKeyChangeDlg::PublishOutcome()
{
    // With no caller buffer the outcome stays local. Otherwise kErrMsgBufferSize bytes are copied
    // whatever the record's length.
    if (m_pResMsg)
        std::memcpy(m_pResMsg, m_szOutcome, kErrMsgBufferSize);
}

LRESULT CKeyChangeDlg::OnDlgJobKeychange(WPARAM, LPARAM)
{
    m_bFailed = false;
    std::memset(m_szOutcome, 0, sizeof m_szOutcome);
    {
        // One reader dialog serves every row and is destroyed before the outcome is published.
        CReader1TrDlg reader(this);
        for (int row = 0; row < m_pList->rowCount(); ++row) {
            if (IsProgramEnding())
                break;
            ExchangeRow(row, reader);
            // The wipe comes after each row so one device's key material never carries into the
            // next.
            WipeWork();
        }
    }
    if (IsProgramEnding())
        return 0; // the program end has ended the run and written its outcome
    // With no failure, including a run with no rows, the outcome is a "완료" record with code 0.
    if (!m_bFailed)
        GFSetErrMsg(0, "완료"_cp, m_szOutcome);
    PublishOutcome();
    m_runState = RunState::Finished;
    // In auto-close mode m_bRunning stays set, so OK, Cancel and clicks stay refused until the
    // timer closes the dialog.
    if (m_nAutoClose == 1) {
        SetTimer(kTimerAutoClose, kAutoCloseMs);
        return 0;
    }
    m_bRunning = 0;
    SetButtonLook(false);
    return 0;
}

int CKeyChangeDlg::FepExchange()
{
    CAuthProc auth;
    auth.AuthInit();
    std::memset(m_szFepRes, 0, sizeof m_szFepRes);
    m_nFepResLen = 0;
    const int r = auth.AuthProc(m_szFepReq, m_nFepReqLen, m_szFepRes, &m_nFepResLen);
    // Any result other than 1 counts as failure, and callers then record whatever AuthProc left in
    // m_szFepRes.
    return r == 1 ? 1 : 0;
}

bool CKeyChangeDlg::RunReader(CReader1TrDlg& reader, CSerialProc& serial, int kind, int inputLen, int s1, int s2,
                              int s3)
{
    m_nMsrReqLen = inputLen;
    std::memset(m_szMsrRes, 0, sizeof m_szMsrRes);
    m_nMsrResLen = 0;
    const bool ok = reader.RunKind(&serial, m_szMsrReq, m_nMsrReqLen, m_szMsrRes, kind, s1, s2, s3) == IDOK;
    // The answer length is taken even on failure; m_szMsrRes then serves as the failure record.
    m_nMsrResLen = reader.m_nOutLen;
    return ok;
}

bool CKeyChangeDlg::ExchangeRow(int row, CReader1TrDlg& reader)
{
    bool ok = false;
    const QString kindText = RowText(row, kColDeviceKind);
    // A row without a slot number fails without recording a failure or marking its result.
    if (kindText.isEmpty())
        return false;
    const int slot = kindText.toInt();
    DeviceInfo device;
    if (device.Load(slot) != 1) {
        // the slot was emptied since the list was made: no port to open
        GFSetErrMsg(8300, "키 교환 요청 리더기 시리얼 통신 연결 Error"_cp, m_szErrMsg);
        RecordFailure(m_szErrMsg);
        SetRowResult(row, false);
        return false;
    }
    const KeyReaderIdentity identity = KeyIdentityOf(device);

    // 1-3: key signature from the server
    std::memset(m_szFepReq, 0, sizeof m_szFepReq);
    // The entry kind is the first byte of the caller's request, or 'R' when there is none.
    const char entryKind = m_pReqMsg && m_nReqLen >= 1 ? m_pReqMsg[0] : 'R';
    m_nFepReqLen = MakeFepKeySignReq(m_szFepReq, entryKind, identity);
    if (FepExchange() != 1) {
        RecordFailure(m_szFepRes);
        SetRowResult(row, false);
        return false;
    }
    if (!IsKeyAnswerOk(m_szFepRes)) {
        SetKeyAnswerError(m_szFepRes, m_szErrMsg);
        RecordFailure(m_szErrMsg);
        SetRowResult(row, false);
        return false;
    }
    // The signature block waits in m_szKeyRecord until step 5 copies it into the reader request.
    SetKeySignBlock(m_szFepRes, m_szKeyRecord);

    // 4: the reader's port, only for the reader steps
    CSerialProc serial(slot);
    if (!serial.Open(device.Port, device.BaudRate)) {
        QXLOG('N', kClass, "RS232 Port Open Failed! Port[%d] Baud[%d]", device.Port, device.BaudRate);
        GFSetErrMsg(8300, "키 교환 요청 리더기 시리얼 통신 연결 Error"_cp, m_szErrMsg);
        RecordFailure(m_szErrMsg);
        SetRowResult(row, false);
        return false;
    }

    // Each break leaves the loop for the row result and the port close below, so the opened port
    // is closed on every path.
    do {
        // 5: mutual authentication
        std::memset(m_szMsrReq, 0, sizeof m_szMsrReq);
        std::memcpy(m_szMsrReq, m_szKeyRecord, kKeySignBlockLen);
        if (!RunReader(reader, serial, CReader1TrDlg::kKindKeySign, kKeySignBlockLen, 1, 0, 0)) {
            RecordFailure(m_szMsrRes);
            break;
        }

        // 6: the reader's answer to the server
        QXLOG('N', kClass, "MkMsrKeySignReq Start");
        std::memset(m_szKeyRecord, 0, sizeof m_szKeyRecord);
        // The reader's answer goes through m_szKeyRecord into the server request and is cleared
        // right after the request is built.
        std::memcpy(m_szKeyRecord, m_szMsrRes, kKeySignAnswerLen);
        std::memset(m_szFepReq, 0, sizeof m_szFepReq);
        m_nFepReqLen = MakeFepKeyIpekReq(m_szFepReq, m_szKeyRecord, identity);
        std::memset(m_szKeyRecord, 0, sizeof m_szKeyRecord);
        if (FepExchange() != 1) {
            RecordFailure(m_szFepRes);
            break;
        }

        // 7
        QXLOG('N', kClass, "SetMsrKeyIpekReq Start");
        if (!IsKeyAnswerOk(m_szFepRes)) {
            SetKeyAnswerError(m_szFepRes, m_szErrMsg);
            RecordFailure(m_szErrMsg);
            break;
        }

        // 8: the reader applies the IPEK
        std::memset(m_szMsrReq, 0, sizeof m_szMsrReq);
        SetKeyIpekBlock(m_szFepRes, m_szMsrReq);
        // The reader is called with flags 0, 1, 1 here, where step 5 used 1, 0, 0.
        if (!RunReader(reader, serial, CReader1TrDlg::kKindKeyIpek, kKeyIpekBlockLen, 0, 1, 1)) {
            RecordFailure(m_szMsrRes);
            break;
        }
        ok = true;
    } while (false);

    // 9
    SetRowResult(row, ok);
    serial.Close();
    return ok;
}

void CKeyChangeDlg::OnTimer(UINT id)
{
    if (id != kTimerAutoClose) {
        CDialog::OnTimer(id);
        return;
    }
    // Killing the timer first makes it fire once, so only one close is posted.
    KillTimer(kTimerAutoClose);
    PostMessage(WM_CLOSE);
}

void CKeyChangeDlg::OnOK()
{
    if (!m_bRunning)
        CDialog::OnOK();
}

void CKeyChangeDlg::OnCancel()
{
    if (!m_bRunning)
        CDialog::OnCancel();
}

void CKeyChangeDlg::OnClose()
{
    // the close the auto-close timer asked for ends a finished POS exchange with success
    if (m_nAutoClose == 1 && m_runState == RunState::Finished) {
        // Returning IDOK here tells the POS caller the exchange finished; its outcome was already
        // published.
        EndDialog(IDOK);
        return;
    }
    CDialog::OnClose();
}

bool CKeyChangeDlg::PreTranslateKey(const QKeyEvent& key)
{
    // These keys are swallowed so Escape, Enter or Space can neither close the dialog nor press
    // the button.
    switch (key.key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        return true;
    default:
        return false;
    }
}

void CKeyChangeDlg::OnProgramEnd()
{
    // an exchange cut short (or never run) reports the program end, unless a failure came first;
    // a finished exchange keeps its outcome
    if (m_runState != RunState::Finished && !m_bFailed) {
        GFSetErrMsg(8208, "프로그램 종료 요청"_cp, m_szErrMsg);
        RecordFailure(m_szErrMsg);
    }
    if (m_runState != RunState::Finished)
        PublishOutcome();
    EndDialog(IDCANCEL);
}

int RunKeyChangeDialog(QWidget* parent, OperatorDialogArgs& args)
{
    // The dialog borrows the request and answer pointers from args; they must stay valid until
    // DoModal returns.
    CKeyChangeDlg dlg(parent);
    dlg.m_pReqMsg = args.request;
    dlg.m_nReqLen = args.requestLen;
    dlg.m_pResMsg = args.answer;
    dlg.m_nAutoClose = args.autoClose;
    // The result is IDOK from an auto-close after a finished run and IDCANCEL from a program end.
    return dlg.DoModal();
}
