/*
 * Drives the shop information download. OnBnClickedDownload checks both numbers, builds the
 * 67-byte 8071 request in m_szReqMsg, gives a job window pointers to the request and response
 * buffers and posts it the start message. The job's answer arrives as WM_DLG_CLASS_AUTH_RES in
 * OnDlgClassAuthRes, which shows the outcome and sets m_bDownloaded. m_bIdle blocks a second
 * download while one runs, and any edit to either number clears m_bDownloaded, so 확인 stores only
 * an answer for the numbers shown. OnBnClickedOk copies the terminal id and shop name from the
 * response into the settings store and the live record.
 */
#include "relay/operator/ShopInfoDlg.h"

#include "platform/Cp949.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/JobWnd.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/OperatorDialogs.h"
#include "relay/core/Settings.h"
#include "relay/jobs/AuthEtcCls.h"
#include "relay/operator/OperatorLook.h"
#include "shared/ui/MFCButtonEx.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include <cstring>

namespace {

constexpr int kDialogWidth = 340;
constexpr int kDialogHeight = 230;
constexpr int kJobCodeMerchant = 1009;
// The job reads the request with its own length constant; this keeps the two in step.
static_assert(CShopInfoDlg::kReqLen == kMerchantReqLen);

constexpr const char* kClass = "CShopInfoDlg";

std::string Fn(const char* method)
{
    return std::string(kClass) + "::" + method;
}

} // namespace

CShopInfoDlg::CShopInfoDlg(QWidget* parent) : CDialog(parent)
{
    std::memset(m_szReqMsg, 0, sizeof m_szReqMsg);
    std::memset(m_szResMsg, 0, sizeof m_szResMsg);
    std::memset(m_szErrMsg, 0, sizeof m_szErrMsg);
    setWindowTitle(QStringLiteral("가맹점정보 다운로드"));
    setFixedSize(kDialogWidth, kDialogHeight);
    SetPlacement(Placement::CentreOnScreen);
    CreateControls();
    // The job window reports back through this message.
    MapMessage(WM_DLG_CLASS_AUTH_RES, &CShopInfoDlg::OnDlgClassAuthRes);
}

CShopInfoDlg::~CShopInfoDlg()
{
    // The job holds pointers into the buffers below, so it goes first, and nothing refers to them
    // while they are wiped.
    m_pJob.reset();
    GFWipeBuffer(m_szReqMsg, sizeof m_szReqMsg);
    GFWipeBuffer(m_szResMsg, sizeof m_szResMsg);
    GFWipeBuffer(m_szErrMsg, sizeof m_szErrMsg);
}

QWidget* CShopInfoDlg::Control(int id) const
{
    return FindOperatorControl(*this, id);
}

QString CShopInfoDlg::StatusText() const
{
    return m_status->text();
}

void CShopInfoDlg::CreateControls()
{
    auto* group = new QGroupBox(QStringLiteral("가맹점정보 입력"), this);
    group->setGeometry(10, 10, kDialogWidth - 20, 100);
    AddOperatorLabel(group, QStringLiteral("사업자번호"), 15, 28, 90);
    m_editBusinessNo = AddOperatorEdit(group, IDC_BUSINESS_NO, 110, 28, 190);
    AddOperatorLabel(group, QStringLiteral("단말기번호"), 15, 62, 90);
    m_editTerminalId = AddOperatorEdit(group, IDC_TERMINAL_ID, 110, 62, 190);

    m_btnDownload = SetOperatorControlId(new CMFCButtonEx(QStringLiteral("다운로드"), this), IDC_DOWNLOAD);
    m_btnDownload->setGeometry(kDialogWidth - 110, 120, 100, 32);

    // server texts and the shop name are shown as they are, never read as markup
    m_status = SetOperatorControlId(new QLabel(this), IDC_STATUS);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setGeometry(10, 160, kDialogWidth - 20, 24);

    m_btnOk = SetOperatorControlId(new CMFCButtonEx(QStringLiteral("확인"), this), IDC_OK);
    m_btnOk->setGeometry(kDialogWidth - 110, 190, 100, 32);

    QObject::connect(m_btnDownload, &QPushButton::clicked, m_btnDownload, [this] { OnBnClickedDownload(); });
    QObject::connect(m_btnOk, &QPushButton::clicked, m_btnOk, [this] { OnBnClickedOk(); });
    QObject::connect(m_editBusinessNo, &QLineEdit::textChanged, m_editBusinessNo, [this] { OnEnChangeNumber(); });
    QObject::connect(m_editTerminalId, &QLineEdit::textChanged, m_editTerminalId, [this] { OnEnChangeNumber(); });
}

BOOL CShopInfoDlg::OnInitDialog()
{
    const BOOL r = CDialog::OnInitDialog();
    InitLayout();
    return r;
}

void CShopInfoDlg::InitLayout()
{
    SetOperatorDialogLook(*this);
    m_editBusinessNo->setMaxLength(kEditLimit);
    m_editTerminalId->setMaxLength(kEditLimit);
    m_btnDownload->setFocusPolicy(Qt::NoFocus);
    m_btnOk->setFocusPolicy(Qt::NoFocus);
    SetOperatorButtonLook(*m_btnDownload);
    UpdateOkLook();
}

void CShopInfoDlg::UpdateOkLook()
{
    // When nothing is downloaded, 확인 takes the busy look, as it has nothing to store.
    SetOperatorButtonLook(*m_btnOk, m_bDownloaded == 0);
    m_btnOk->update();
}

bool CShopInfoDlg::PreTranslateKey(const QKeyEvent& key)
{
    // Space is swallowed as well as Enter and Escape; other keys are not swallowed, and the base
    // class is not asked.
    return IsOperatorSwallowedKey(key, true);
}

void CShopInfoDlg::SetStatus(const QString& text)
{
    m_status->setText(text);
}

void CShopInfoDlg::SetStatus(const char* cp949, int length)
{
    m_status->setText(qx::Cp949ToQString(std::string_view(cp949, static_cast<size_t>(length))));
}

std::string CShopInfoDlg::EditBytes(const QLineEdit* edit)
{
    return qx::QStringToCp949(edit->text());
}

void CShopInfoDlg::MakeRequest(const std::string& businessNo, const std::string& terminalId)
{
    char work[kReqLen];
    std::memset(work, ' ', sizeof work);
    char now[16];
    GFGetNowTime(now);
    std::memcpy(work + kReqMsgType, "8071", 4);
    // Left-justified and blank-padded or cut to ten: "123456" becomes "123456" followed by four
    // blanks.
    QXFIELD(work + kReqTid, sizeof work - kReqTid, "%-10.10s", terminalId.c_str());
    std::memcpy(work + kReqMsgNo, "000000000001", 12);
    // Skipping two characters of the current time text leaves the twelve-character YYMMDDhhmmss
    // that the field takes.
    std::memcpy(work + kReqTransTime, now + 2, 12);
    work[kReqEquipKbn] = 'P';
    work[kReqSerialChk] = '!';
    QXFIELD(work + kReqBusinessNo, sizeof work - kReqBusinessNo, "%-10.10s", businessNo.c_str());
    // the filler stays blank
    work[kReqCr] = '\r';
    // Only kReqLen bytes are copied; the rest of m_szReqMsg stays as the caller zeroed it.
    std::memcpy(m_szReqMsg, work, sizeof work);
}

void CShopInfoDlg::OnBnClickedDownload()
{
    if (m_bIdle == 0)
        return;
    const std::string businessNo = EditBytes(m_editBusinessNo);
    const std::string terminalId = EditBytes(m_editTerminalId);
    // Lengths are counted in CP949 bytes, so a Hangul character counts as two.
    if (businessNo.size() < kMinNumberLen) {
        SetStatus(QStringLiteral("사업자번호를 확인해주세요"));
        m_editBusinessNo->setFocus();
        return;
    }
    if (terminalId.size() < kMinNumberLen) {
        SetStatus(QStringLiteral("단말기번호를 확인해주세요"));
        m_editTerminalId->setFocus();
        return;
    }
    // The dialog is marked busy and not downloaded before the request is built, so a click on 확인
    // in the meantime does nothing.
    m_bIdle = 0;
    m_bDownloaded = 0;
    UpdateOkLook();
    std::memset(m_szReqMsg, 0, sizeof m_szReqMsg);
    std::memset(m_szResMsg, 0, sizeof m_szResMsg);
    m_nResLen = 0;
    MakeRequest(businessNo, terminalId);

    if (!m_pJob)
        m_pJob = CreateJobWindow(JobClass::AuthEtc, GetSafeHwnd());
    if (!m_pJob) {
        QXLOG('E', Fn("OnBnClickedDownload").c_str(), "CAuthEtcCls 생성 오류"_cp);
        // Without a job no answer will come, so the dialog goes back to idle.
        m_bIdle = 1;
        return;
    }
    m_pJob->InitVar();
    m_pJob->m_pReqMsg = m_szReqMsg;
    m_pJob->m_nReqLen = kReqLen;
    m_pJob->m_pResMsg = m_szResMsg;
    m_pJob->m_nKind = CAuthEtcCls::kKindMerchant;
    // Posted, not sent: the job starts after this click handler returns.
    m_pJob->PostMessage(WM_DLG_JOB_START, 0, 0);
}

LRESULT CShopInfoDlg::OnDlgClassAuthRes(WPARAM wParam, LPARAM lParam)
{
    const std::string fn = Fn("OnDlgClassAuthRes");
    QXLOG('I', fn.c_str(), "OnDlgClassAuthRes Start[%d,%d]", static_cast<int>(wParam), static_cast<int>(lParam));
    std::memset(m_szErrMsg, 0, sizeof m_szErrMsg);
    // For another job code the error text is recorded, and the job and both flags are left as they
    // are.
    if (static_cast<int>(wParam) != kJobCodeMerchant) {
        GFSetErrMsg(8106, "데몬 승인요청 응답 메시지 구분자 오류"_cp, m_szErrMsg);
        return 0;
    }
    // The length is taken before the job is released.
    m_nResLen = m_pJob ? m_pJob->m_nResLen : 0;
    m_pJob.reset();
    m_bIdle = 1;
    // When lParam is zero, the response's first kErrMsgCrOffset bytes are shown as the status
    // instead of being stored.
    if (lParam == 0) {
        // the job's record without its CR
        std::memcpy(m_szErrMsg, m_szResMsg, kErrMsgCrOffset);
        m_szErrMsg[kErrMsgCrOffset] = '\0';
        QXLOG_DATA('N', fn.c_str(), "POS응답전문"_cp, m_szErrMsg, kErrMsgCrOffset);
        int length = static_cast<int>(strnlen(m_szErrMsg, kErrMsgCrOffset));
        // Trailing blanks are cut before display, so "NO SHOP" padded with blanks shows as "NO
        // SHOP"; strnlen stops earlier at a zero byte.
        while (length > 0 && m_szErrMsg[length - 1] == ' ')
            m_szErrMsg[--length] = '\0';
        SetStatus(m_szErrMsg, length);
        return 0;
    }
    // an answer that ends before the shop name would leave fields of nothing: not a download
    if (m_nResLen < kAnsMinLen) {
        QXLOG('W', fn.c_str(), "가맹점정보 응답 길이[%d] 부족"_cp, m_nResLen);
        SetStatus(QStringLiteral("가맹점정보 응답 오류"));
        return 0;
    }
    SetStatus(QStringLiteral("가맹점정보 다운로드 성공"));
    m_bDownloaded = 1;
    UpdateOkLook();
    return 0;
}

void CShopInfoDlg::OnEnChangeNumber()
{
    m_bDownloaded = 0;
    UpdateOkLook();
}

void CShopInfoDlg::OnBnClickedOk()
{
    if (m_bDownloaded == 0)
        return;
    EnvRegRecord c = EnvRegConfig;
    // Each field is compared over the record field's size less its terminator byte; only changed
    // fields are copied and stored.
    const bool newTid = std::memcmp(m_szResMsg + kAnsTid, c.SHOPTID, sizeof c.SHOPTID - 1) != 0;
    const bool newName = std::memcmp(m_szResMsg + kAnsShopName, c.SHOPNAME, sizeof c.SHOPNAME - 1) != 0;
    if (newTid) {
        std::memcpy(c.SHOPTID, m_szResMsg + kAnsTid, sizeof c.SHOPTID - 1);
        c.SHOPTID[sizeof c.SHOPTID - 1] = '\0';
    }
    if (newName) {
        std::memcpy(c.SHOPNAME, m_szResMsg + kAnsShopName, sizeof c.SHOPNAME - 1);
        c.SHOPNAME[sizeof c.SHOPNAME - 1] = '\0';
    }
    // both or neither: a store that refuses leaves the stored and the live values as they were
    if ((newTid || newName) && SetShopRegConfig(c, newTid, newName) != 1) {
        QXLOG('E', Fn("OnBnClickedOk").c_str(), "가맹점정보 저장 실패"_cp);
        SetStatus(QStringLiteral("가맹점정보 저장에 실패하였습니다."));
        return;
    }
    // The live record is updated only after the store succeeded or when nothing changed.
    std::memcpy(EnvRegConfig.SHOPTID, c.SHOPTID, sizeof c.SHOPTID);
    std::memcpy(EnvRegConfig.SHOPNAME, c.SHOPNAME, sizeof c.SHOPNAME);
    EndDialog(IDOK);
}

int RunShopInfoDialog(QWidget* parent, OperatorDialogArgs&)
{
    CShopInfoDlg dlg(parent);
    return dlg.DoModal();
}
