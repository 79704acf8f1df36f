/*
 * Runs the POS opening dialog. The operator enters a business number and a terminal id and presses
 * start. The dialog then builds a 611-byte opening request (type 8072) and hands it to an AuthEtc
 * job window. The job's answer comes back as WM_DLG_CLASS_AUTH_RES and adds or updates a row in
 * the registered-POS list. OK rewrites the global PosInfoTable from the rows and saves it, and
 * restores the old table if any step fails. m_nBusy is set from the request until its answer, and
 * while it is set, start, OK and both cancel paths do nothing.
 */
#include "relay/operator/StartDlg.h"

#include "platform/Cp949.h"
#include "platform/MachineInfo.h"
#include "relay/core/CommonFn.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/OperatorDialogs.h"
#include "relay/core/PosInfoTable.h"
#include "relay/jobs/AntiCancel.h"
#include "relay/jobs/AuthEtcCls.h"
#include "relay/operator/OperatorLook.h"
#include "shared/ui/MFCButtonEx.h"
#include "shared/ui/StdMessageBox.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QValidator>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Passed to setFixedSize, so the hand-placed control geometry below never has to cope with
// resizing.
constexpr int kDialogWidth = 690;
constexpr int kDialogHeight = 442;

// The opening request (8072) the dialog hands to the server-only job; every byte is written.
constexpr int kOpenReqMsgType = 0;
// Each field starts where the previous one ends: 0+4=4, 4+10=14, 14+12=26, 26+12=38, 38+10=48,
// 48+42=90, 90+8=98, 98+512=610, then the CR at 610 gives 611 bytes.
constexpr int kOpenReqMsgTypeWidth = 4;
constexpr int kOpenReqTid = 4;
constexpr int kOpenReqTidWidth = 10;
constexpr int kOpenReqMsgNo = 14;
constexpr int kOpenReqMsgNoWidth = 12;
constexpr int kOpenReqTransTime = 26;
constexpr int kOpenReqTransTimeWidth = 12; // YYMMDDhhmmss
constexpr int kOpenReqBusinessNo = 38;
constexpr int kOpenReqBusinessNoWidth = 10;
constexpr int kOpenReqPosDeviceNo = 48;
constexpr int kOpenReqPosDeviceNoWidth = 42;
constexpr int kOpenReqSiteStartDay = 90;
constexpr int kOpenReqSiteStartDayWidth = 8; // YYYYMMDD
constexpr int kOpenReqReserved = 98;
constexpr int kOpenReqReservedWidth = 512;
constexpr int kOpenReqCr = 610;
constexpr int kOpenReqLen = 611;
// Ties the shared offsets to the kEtcReq and kSiteReq constants, so a change to either layout
// stops the build instead of moving fields the job reads.
static_assert(kOpenReqMsgNo == kEtcReqMsgNo && kOpenReqBusinessNo == kSiteReqBusinessNo &&
              kOpenReqSiteStartDay == kSiteReqSiteStartDay && kOpenReqReserved == kSiteReqReserved &&
              kOpenReqCr == kSiteReqCr && kOpenReqLen == kSiteReqLen);
// The reserved block ends exactly at the CR, and the CR is the last byte, so the fields cover all
// 611 bytes without a gap.
static_assert(kOpenReqReserved + kOpenReqReservedWidth == kOpenReqCr && kOpenReqCr + 1 == kOpenReqLen);

// A "0000" opening answer must reach its option byte to be registered.
constexpr int kAnsMinLen = kOpenAnsRegisteredLen;

// An edit limit counted in CP949 bytes: a Hangul syllable takes two of them.
class Cp949LimitValidator : public QValidator
{
public:
    Cp949LimitValidator(int limit, QObject* parent) : QValidator(parent), m_limit(limit) {}
    // Returns Invalid rather than Intermediate, so an edit that would push the CP949 length past
    // the limit is refused outright; a limit of 10 takes ten digits or five Hangul syllables.
    State validate(QString& input, int&) const override
    {
        return static_cast<int>(qx::QStringToCp949(input).size()) <= m_limit ? Acceptable : Invalid;
    }

private:
    int m_limit;
};

QString FieldText(const char* field, int width)
{
    // Takes exactly width bytes whatever they hold, so it is only for fixed fields that are not
    // NUL-terminated.
    return qx::Cp949ToQString(std::string_view(field, static_cast<std::size_t>(width)));
}

// An error record (code 4, message 64, CR) as the box shows it: the code, a blank, the message.
std::string RecordText(const char* record)
{
    std::string message(record + kErrMsgTextOffset, kErrMsgTextWidth);
    // The message is cut at its first NUL, trimmed of trailing white space and then of leading
    // blanks. For example, code "8211" with "  text  " gives "8211 text", and an all-blank message
    // gives the code alone.
    message = message.substr(0, message.find('\0'));
    const std::size_t last = message.find_last_not_of(" \t\r\n");
    message = last == std::string::npos ? std::string() : message.substr(0, last + 1);
    std::string code(record + kErrMsgCodeOffset, kErrMsgCodeWidth);
    code = code.substr(0, code.find('\0'));
    return message.empty() ? code : code + " " + message.substr(message.find_first_not_of(' '));
}

} // namespace

// Both buffers start zeroed, and the job's result message is routed to OnDlgClassAuthRes.
CStartDlg::CStartDlg(QWidget* parent) : CDialog(parent)
{
    std::memset(m_szReqMsg, 0, sizeof m_szReqMsg);
    std::memset(m_szResMsg, 0, sizeof m_szResMsg);
    setFixedSize(kDialogWidth, kDialogHeight);
    CreateControls();
    MapMessage(WM_DLG_CLASS_AUTH_RES, &CStartDlg::OnDlgClassAuthRes);
}

CStartDlg::~CStartDlg()
{
    // the job writes into the buffers: it goes first
    m_pAuthEtcCls.reset();
    // The buffers held the request and the answer, so they are wiped once the job can no longer
    // touch them.
    GFWipeBuffer(m_szReqMsg, sizeof m_szReqMsg);
    GFWipeBuffer(m_szResMsg, sizeof m_szResMsg);
}

QWidget* CStartDlg::Control(int id) const
{
    return FindOperatorControl(*this, id);
}

void CStartDlg::CreateControls()
{
    // Every button gets a height of 40 and its id as object name, so Control can find it by id.
    const auto button = [this](const QString& text, int id, int x, int y, int w) {
        auto* b = SetOperatorControlId(new CMFCButtonEx(text, this), id);
        b->setGeometry(x, y, w, 40);
        return b;
    };

    auto* shop = new QGroupBox(QStringLiteral("가맹점 정보"), this);
    shop->setGeometry(10, 8, 540, 64);
    AddOperatorLabel(shop, QStringLiteral("사업자번호"), 12, 28, 80);
    m_editBusinessNo = AddOperatorEdit(shop, IDC_BUSINESS_NO, 95, 28, 160);
    AddOperatorLabel(shop, QStringLiteral("단말기번호"), 275, 28, 80);
    m_editTerminalId = AddOperatorEdit(shop, IDC_TERMINAL_ID, 358, 28, 170);
    m_btnStart = button(QStringLiteral("개시 요청"), IDC_START, 560, 24, 120);

    auto* opened = new QGroupBox(QStringLiteral("개시 거래 정보"), this);
    opened->setGeometry(10, 80, 670, 300);
    m_listPos = SetOperatorControlId(new QTableWidget(opened), IDC_POS_LIST);
    m_listPos->setGeometry(10, 24, 650, 266);

    m_btnDelete = button(QStringLiteral("선택항목 삭제"), IDC_DELETE, 10, 392, 130);
    m_staticNotice = AddOperatorLabel(this, QString(), 150, 400, 310);
    SetOperatorControlId(m_staticNotice, IDC_NOTICE);
    m_btnOk = button(QStringLiteral("확인"), IDC_OK, 470, 392, 100);
    m_btnCancel = button(QStringLiteral("취소"), IDC_CANCEL, 580, 392, 100);

    // The button is the connection context, so each lambda is dropped with its button.
    QObject::connect(m_btnStart, &QPushButton::clicked, m_btnStart, [this] { OnBnClickedStart(); });
    QObject::connect(m_btnDelete, &QPushButton::clicked, m_btnDelete, [this] { OnBnClickedDelete(); });
    QObject::connect(m_btnOk, &QPushButton::clicked, m_btnOk, [this] { OnBnClickedOk(); });
    QObject::connect(m_btnCancel, &QPushButton::clicked, m_btnCancel, [this] { OnBnClickedBtnCancel(); });
}

BOOL CStartDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // The layout must come first: SetOperatorListLook creates the columns that LoadPosList fills.
    InitLayout();
    LoadPosList();
    return TRUE;
}

bool CStartDlg::PreTranslateKey(const QKeyEvent& key)
{
    return IsOperatorSwallowedKey(key, false);
}

void CStartDlg::InitLayout()
{
    setWindowTitle(QStringLiteral("POS 개시거래"));
    SetOperatorDialogLook(*this, kOperatorBackgroundDark);
    // centred on the screen: the main window it belongs to is mostly hidden in the tray
    SetPlacement(Placement::CentreOnScreen);
    for (CMFCButtonEx* b : {m_btnStart, m_btnDelete, m_btnOk, m_btnCancel})
        SetOperatorButtonLook(*b);
    // The column fractions add up to 1.0 (0.05+0.2+0.35+0.25+0.15). The narrow first column holds
    // only the check box.
    SetOperatorListLook(*m_listPos, {{QString(), 0.05, Qt::AlignCenter},
                                     {QStringLiteral("단말기ID"), 0.2, Qt::AlignCenter},
                                     {QStringLiteral("고유번호"), 0.35, Qt::AlignCenter},
                                     {QStringLiteral("POS 장치번호"), 0.25, Qt::AlignCenter},
                                     {QStringLiteral("옵션정보"), 0.15, Qt::AlignCenter}});
    for (QLineEdit* e : {m_editBusinessNo, m_editTerminalId})
        e->setValidator(new Cp949LimitValidator(kEditLimit, e));
    m_staticNotice->setText(QStringLiteral("확인 버튼을 클릭하면 변경 사항이 저장됩니다."));
}

void CStartDlg::SetCell(int row, int column, const QString& text)
{
    // A missing cell is skipped silently rather than created.
    QTableWidgetItem* item = m_listPos->item(row, column);
    if (item)
        item->setText(text);
}

int CStartDlg::AppendRow(const QString& tid, const QString& uniqueNo, const QString& deviceNo, const QString& option)
{
    // The first column's empty text becomes a check box that starts unchecked, which is what
    // OnBnClickedDelete reads.
    const int row = AppendOperatorListRow(*m_listPos, {QString(), tid, uniqueNo, deviceNo, option});
    QTableWidgetItem* check = m_listPos->item(row, kColCheck);
    check->setFlags(check->flags() | Qt::ItemIsUserCheckable);
    check->setCheckState(Qt::Unchecked);
    return row;
}

void CStartDlg::LoadPosList()
{
    // The list is rebuilt from the registry count. An entry that GetPosInfoEntry rejects is
    // skipped, so later rows move up.
    m_listPos->setRowCount(0);
    for (int i = 0; i < static_cast<int>(GFGetRegDword(kRegKeyPosInfo, "POSCOUNT")); ++i) {
        char tid[kPosTidWidth], uniqueNo[kPosUniqueNoWidth], deviceNo[kPosDeviceNoWidth], option[kPosOptionWidth];
        if (GetPosInfoEntry(i, tid, uniqueNo, deviceNo, option) < 0)
            continue;
        // The fields are fixed-width and not NUL-terminated, hence FieldText. Only the device
        // number is trimmed.
        AppendRow(FieldText(tid, kPosTidWidth), FieldText(uniqueNo, kPosUniqueNoWidth),
                  FieldText(deviceNo, kPosDeviceNoWidth).trimmed(), FieldText(option, kPosOptionWidth));
    }
}

void CStartDlg::MakeStartRequest(const std::string& businessNo, const std::string& terminalId)
{
    // Going by the field formats, now holds YYYYMMDDhhmmss: now+2 yields the 12-byte YYMMDDhhmmss,
    // and the first 8 bytes yield YYYYMMDD.
    char now[15];
    GFGetNowTime(now); // one reading for the time and the day
    char* r = m_szReqMsg;
    std::memcpy(r + kOpenReqMsgType, "8072", kOpenReqMsgTypeWidth);
    // "%-10.10s" pads with blanks and cuts at ten, so a short id still fills the field.
    QXFIELD(r + kOpenReqTid, kOpenReqTidWidth, "%-10.10s", terminalId.c_str());
    std::memcpy(r + kOpenReqMsgNo, "000000000001", kOpenReqMsgNoWidth);
    std::memcpy(r + kOpenReqTransTime, now + 2, kOpenReqTransTimeWidth);
    QXFIELD(r + kOpenReqBusinessNo, kOpenReqBusinessNoWidth, "%-10.10s", businessNo.c_str());
    QXFIELD(r + kOpenReqPosDeviceNo, kOpenReqPosDeviceNoWidth, "%-42.42s", EnvRegConfig.LOG_MACADR);
    std::memcpy(r + kOpenReqSiteStartDay, now, kOpenReqSiteStartDayWidth);
    // The reserved area is blanks, not zeros, so no NUL appears before the CR.
    std::memset(r + kOpenReqReserved, ' ', kOpenReqReservedWidth);
    r[kOpenReqCr] = '\r';
}

void CStartDlg::OnBnClickedStart()
{
    if (m_nBusy)
        return;
    // The MAC address is read only while the config field is empty. It is stored padded to 12, so
    // later openings reuse it.
    if (EnvRegConfig.LOG_MACADR[0] == '\0') {
        std::string mac;
        if (!qx::GetMacAddress(mac)) {
            CStdMessageBox::Show("POS Mac Address 취득(네트워크 확인) 오류"_cp.view(), MB_OK, this);
            return;
        }
        std::snprintf(EnvRegConfig.LOG_MACADR, sizeof EnvRegConfig.LOG_MACADR, "%-12.12s", mac.c_str());
    }
    const std::string businessNo = qx::QStringToCp949(m_editBusinessNo->text());
    // The validator refuses anything longer, so together these allow only a business number of
    // exactly kEditLimit bytes.
    if (businessNo.size() < static_cast<std::size_t>(kEditLimit)) {
        CStdMessageBox::Show("사업자번호를 확인해주세요"_cp.view(), MB_OK, this);
        m_editBusinessNo->setFocus();
        return;
    }
    const std::string terminalId = qx::QStringToCp949(m_editTerminalId->text());
    // the registered-POS table takes an entry with a leading blank for a free one (and its store
    // trims white space when it loads): such an id could be opened but never kept
    if (terminalId.size() < 6 || std::isspace(static_cast<unsigned char>(terminalId[0]))) {
        CStdMessageBox::Show("단말기번호를 확인해주세요"_cp.view(), MB_OK, this);
        m_editTerminalId->setFocus();
        return;
    }
    // The row limit is checked before sending, so a successful opening always has room for a new
    // row.
    if (m_listPos->rowCount() >= kMaxRows) {
        CStdMessageBox::Show("개시 거래 내역이 최대 갯수를 초과 하였습니다.\r\n삭제 후 진행하시기 바랍니다."_cp.view(),
                             MB_OK, this);
        return;
    }

    // Cleared again at the end of OnDlgClassAuthRes, which every path, success or failure, goes
    // through.
    m_nBusy = 1;
    SetOperatorButtonLook(*m_btnStart, true);
    std::memset(m_szReqMsg, 0, sizeof m_szReqMsg);
    std::memset(m_szResMsg, 0, sizeof m_szResMsg);
    MakeStartRequest(businessNo, terminalId);

    // The job window is created once and reused. It writes into this dialog's buffers, which is
    // why the destructor resets it first.
    if (!m_pAuthEtcCls)
        m_pAuthEtcCls = CreateJobWindow(JobClass::AuthEtc, GetSafeHwnd());
    if (!m_pAuthEtcCls) {
        // no job class to run it: the dialog is usable again
        QXLOG('E', "CStartDlg::OnBnClickedStart", "CAuthEtcCls 생성 실패"_cp);
        // Without a job, a 9999 reject is written as the answer and the result handler runs with
        // failure, so the box shows and m_nBusy is released.
        GFRejectMsg(m_szResMsg, 9999);
        OnDlgClassAuthRes(0, 0);
        return;
    }
    CJobWnd& job = *m_pAuthEtcCls;
    job.InitVar();
    job.m_pReqMsg = m_szReqMsg;
    job.m_nReqLen = kOpenReqLen;
    job.m_pResMsg = m_szResMsg;
    job.m_nKind = CAuthEtcCls::kKindSiteStart;
    job.m_nFromDialog = 1;
    // Posted rather than called, so the answer arrives later as WM_DLG_CLASS_AUTH_RES.
    job.PostMessage(WM_DLG_JOB_START, 0, 0);
}

LRESULT CStartDlg::OnDlgClassAuthRes(WPARAM, LPARAM lParam)
{
    const int resLen = m_pAuthEtcCls ? m_pAuthEtcCls->m_nResLen : 0;
    // lParam 1 means the job succeeded. A success shorter than kAnsMinLen is turned into failure
    // carrying an 8211 record.
    if (lParam == 1 && resLen < kAnsMinLen) {
        // the answer ends before the number and the option: nothing of it is taken
        QXLOG('W', "CStartDlg::OnDlgClassAuthRes", "개시 응답 길이[%d] 부족"_cp, resLen);
        GFSetErrMsg(8211, "[부정취소 방지] 해당 TID의 POS 고유번호 응답 실패"_cp, m_szResMsg);
        lParam = 0;
    }
    if (lParam == 1) {
        // The terminal id is read back from the request, so a repeat opening of a listed id
        // overwrites its row instead of adding a second one.
        const QString tid = FieldText(m_szReqMsg + kOpenReqTid, kOpenReqTidWidth);
        int row = -1;
        for (int i = 0; i < m_listPos->rowCount() && row < 0; ++i) {
            const QTableWidgetItem* item = m_listPos->item(i, kColTerminalId);
            if (item && item->text() == tid)
                row = i;
        }
        if (row < 0)
            row = AppendRow(tid, QString(), QString(), QString());
        SetCell(row, kColUniqueNo, FieldText(m_szResMsg + kOpenAnsPosNaturalNo, kOpenAnsPosNaturalNoWidth));
        // The device column shows the MAC address only up to its first NUL.
        SetCell(row, kColDeviceNo,
                FieldText(EnvRegConfig.LOG_MACADR,
                          static_cast<int>(strnlen(EnvRegConfig.LOG_MACADR, sizeof EnvRegConfig.LOG_MACADR))));
        SetCell(row, kColOption, FieldText(m_szResMsg + kOpenAnsCrosChkType, 1));
    } else {
        // Every failure, including the short answer, shows the error record as "code message".
        CStdMessageBox::Show(RecordText(m_szResMsg), MB_OK, this);
    }
    m_nBusy = 0;
    SetOperatorButtonLook(*m_btnStart, false);
    return 0;
}

void CStartDlg::OnBnClickedDelete()
{
    // The row index does not advance after a removal, because the next row has moved into the same
    // index.
    for (int row = 0; row < m_listPos->rowCount();) {
        const QTableWidgetItem* check = m_listPos->item(row, kColCheck);
        if (check && check->checkState() == Qt::Checked)
            m_listPos->removeRow(row);
        else
            ++row;
    }
}

std::string CStartDlg::CellField(int row, int column, int width) const
{
    const QTableWidgetItem* item = m_listPos->item(row, column);
    std::string text = item ? qx::QStringToCp949(item->text()) : std::string();
    // Pads with blanks or cuts to width, so each field handed to the table has exactly the width
    // it expects.
    text.resize(static_cast<std::size_t>(width), ' ');
    return text;
}

void CStartDlg::OnBnClickedOk()
{
    // an opening still running would lose the registration the server is making
    if (m_nBusy)
        return;
    // An empty list is refused, so OK never saves an empty table.
    if (m_listPos->rowCount() == 0) {
        CStdMessageBox::Show("개시 거래 후 사용하시기 바랍니다."_cp.view(), MB_OK, this);
        return;
    }
    PosInfoEntry before[kPosInfoCount];
    // A snapshot of the global table. refuse restores it, so a failed OK leaves memory as it was
    // before.
    std::memcpy(before, PosInfoTable, sizeof before);
    const auto refuse = [&] {
        std::memcpy(PosInfoTable, before, sizeof before);
        CStdMessageBox::Show("개시 거래 정보 저장에 실패하였습니다."_cp.view(), MB_OK, this);
    };
    // The table is rebuilt from scratch in row order, so deleted rows disappear from it.
    ClearPosInfoTable();
    for (int row = 0; row < m_listPos->rowCount(); ++row) {
        // the table takes fixed-width fields: each cell at its full width
        const std::string tid = CellField(row, kColTerminalId, kPosTidWidth);
        const std::string uniqueNo = CellField(row, kColUniqueNo, kPosUniqueNoWidth);
        const std::string deviceNo = CellField(row, kColDeviceNo, kPosDeviceNoWidth);
        const std::string option = CellField(row, kColOption, kPosOptionWidth);
        const int index = AddPosInfoEntry(tid.data(), uniqueNo.data(), deviceNo.data(), option.data());
        // an entry that is still free afterwards (a blank terminal id) was not kept
        if (index < 0 || index >= kPosInfoCount || PosInfoTable[index].TerminalId[0] == ' ') {
            QXLOG('E', "CStartDlg::OnBnClickedOk", "개시 거래 정보 등록 실패[%d:%s]"_cp, row + 1, tid.c_str());
            refuse();
            return;
        }
    }
    // Only a fully built table is saved. A failed save also restores the snapshot.
    if (!SavePosInfoTable()) {
        QXLOG('E', "CStartDlg::OnBnClickedOk", "개시 거래 정보 저장 실패"_cp);
        refuse();
        return;
    }
    EndDialog(IDOK);
}

void CStartDlg::OnBnClickedBtnCancel()
{
    // The button and OnCancel both wait for a running opening. Only the button logs.
    if (m_nBusy)
        return;
    QXLOG('I', "CStartDlg::OnBnClickedBtnCancel", "취소 버튼 클릭"_cp);
    EndDialog(IDCANCEL);
}

void CStartDlg::OnCancel()
{
    if (m_nBusy)
        return;
    EndDialog(IDCANCEL);
}

// args is not used. The result is the modal code, IDOK only after a successful save.
int RunStartDialog(QWidget* parent, OperatorDialogArgs&)
{
    CStartDlg dlg(parent);
    return dlg.DoModal();
}
