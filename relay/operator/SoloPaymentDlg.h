// The standalone payment: the operator keys a card payment or a cash receipt without POS software.
// The dialog checks the input and writes the POS request telegram (517-byte credit request or
// 382-byte cash-receipt request) into the main window's buffer, which then runs it as a tray job.
#pragma once

#include "platform/Dialog.h"

#include <QFont>

class CMFCButtonEx;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QWidget;
struct OperatorDialogArgs;

class CSoloPaymentDlg : public CDialog
{
    Q_OBJECT

public:
    static constexpr int kTemplateId = 114;

    // Control ids (also the controls' object names).
    static constexpr int IDC_REQUEST = 1029;
    static constexpr int IDC_CREDIT_APPROVAL = 1030;
    static constexpr int IDC_CREDIT_CANCEL = 1031;
    static constexpr int IDC_CASH_APPROVAL = 1032;
    static constexpr int IDC_CASH_CANCEL = 1033;
    static constexpr int IDC_INCOME_DEDUCTION = 1034;
    static constexpr int IDC_EXPENSE_PROOF = 1035;
    static constexpr int IDC_SELF_ISSUED = 1036;
    static constexpr int IDC_INSTALLMENT = 1037;
    static constexpr int IDC_AMOUNT = 1038;
    static constexpr int IDC_TAX = 1039;
    static constexpr int IDC_SERVICE = 1040;
    static constexpr int IDC_SHOP_NAME = 1041;
    static constexpr int IDC_SHOP_TID = 1042;
    static constexpr int IDC_ORG_DATE = 1043;
    static constexpr int IDC_ORG_AUTHNO = 1044;
    static constexpr int IDC_APPROVAL_AMOUNT = 1045;

    // Transaction kinds (radio group 1030) and cash-receipt kinds (radio group 1034).
    static constexpr int kCreditApproval = 0;
    static constexpr int kCreditCancel = 1;
    static constexpr int kCashApproval = 2;
    static constexpr int kCashCancel = 3;
    static constexpr int kIncomeDeduction = 0;
    static constexpr int kExpenseProof = 1;
    static constexpr int kSelfIssued = 2;

    static constexpr int kCreditRequestLen = 517;
    static constexpr int kCashRequestLen = 382;

    explicit CSoloPaymentDlg(QWidget* parent = nullptr);
    ~CSoloPaymentDlg() override;

    // The owner's 2048-byte buffer; written only when the dialog ends with IDOK.
    void SetRequestBuffer(char* buffer) { m_pReqMsg = buffer; }

    // The control of an id, nullptr for an unknown id.
    QWidget* Control(int id) const;
    template <class T> T* ControlAs(int id) const { return qobject_cast<T*>(Control(id)); }

    int TransKind() const { return m_nTransKind; }
    int CashKind() const { return m_nCashKind; }

    void InitLayout();
    void UpdateEnableState();
    void ShowApprovalAmount();
    // true when every field passed; else the first failure's box was shown and its field focused.
    bool CheckInput();
    void MakeCreditRequest();
    void MakeCashReceiptRequest();

    // ---- handlers ----
    void OnBnClickedRequest();
    void OnBnClickedTransKind(int kind);
    void OnBnClickedCashKind(int kind);
    void OnEnKillfocusAmount(int id);
    void OnEnKillfocusInstallment();

protected:
    BOOL OnInitDialog() override;
    bool PreTranslateKey(const QKeyEvent& key) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    QLineEdit* Edit(int id) const;
    // Where a request keeps the fields the credit and the cash-receipt request both carry.
    struct RequestLayout;
    // Message type, TID, message number, time and the amounts; a cancellation's original date
    // and approval number.
    void PutSharedFields(char* work, const RequestLayout& layout, const char* msgType, bool cancel) const;
    // Copies the finished work buffer into the owner's buffer and wipes it.
    void HandOver(char* work, int length);

    CMFCButtonEx* m_btnRequest = nullptr;
    QButtonGroup* m_transGroup = nullptr;
    QButtonGroup* m_cashGroup = nullptr;
    QLabel* m_approvalAmount = nullptr;
    // The approval amount's semi-bold face, kept for the dialog's life.
    QFont m_amountFont;

    char* m_pReqMsg = nullptr;
    int m_nTransKind = 0;
    int m_nCashKind = 0;
    // Taken by the check.
    int m_nAmount = 0;
    int m_nTax = 0;
    int m_nService = 0;
};

// The seam's runner (OperatorDialog::SoloPayment): the modal result.
int RunSoloPaymentDialog(QWidget* parent, OperatorDialogArgs& args);
