// The approval result of a payment the operator started from the tray, laid out as a receipt: the
// server's answer and the request's amounts in a read-only text of 48 fixed-pitch columns.
#pragma once

#include "platform/Dialog.h"

#include <QFont>

#include <string>

// An amount text for the operator: commas removed, the leading number grouped by three digits
// ("15000" -> "15,000", "1,2345" -> "12,345"); an empty text stays empty.
std::string FormatAmountText(const std::string& text);

class CMFCButtonEx;
class QGroupBox;
class QPlainTextEdit;
class QWidget;
struct OperatorDialogArgs;

class CAuthResultDlg : public CDialog
{
public:
    static constexpr int kTemplateId = 115;
    // Control ids (also the controls' object names).
    static constexpr int IDC_RESULT_TEXT = 1047;
    static constexpr int IDC_OK = 1053;

    // A receipt line: a 13-column label and its value right-aligned in 35 columns.
    static constexpr int kLineWidth = 48;
    static constexpr int kValueWidth = 35;

    explicit CAuthResultDlg(QWidget* parent = nullptr);
    ~CAuthResultDlg() override;

    // Set by the owner before the run: the answer telegram (owned by the owner) and its length;
    // only bytes within the length are read.
    const char* m_pAnswer = nullptr;
    int m_nAnswerLen = 0;
    // The request's transaction amount, VAT and service charge.
    int m_nAmount = 0;
    int m_nTax = 0;
    int m_nService = 0;
    // 0 card answer, 1 cash-receipt answer; set by GetKindTitle.
    int m_nReceiptFlag = 0;

    // The title of the answer's telegram code; sets the receipt flag for a known code.
    std::string GetKindTitle();
    void InitLayout();
    // The receipt (CP949) with the section the receipt flag picks.
    std::string MakeResultText();
    std::string MakeCardSection();
    std::string MakeCashReceiptSection();

    // What the run's initialisation put into the text field (CP949).
    const std::string& ResultText() const { return m_strResult; }
    QPlainTextEdit* ResultEdit() const { return m_pEdit; }
    CMFCButtonEx* OkButton() const { return m_pOkButton; }
    const QFont& TextFont() const { return m_textFont; }

protected:
    BOOL OnInitDialog() override;
    bool PreTranslateKey(const QKeyEvent& key) override;

private:
    // The answer field at offset, width bytes (up to a zero byte); empty when the field does not lie
    // wholly within the answer's length, so nothing of an older answer in the buffer shows.
    std::string AnswerField(int offset, int width) const;
    // "20YY.MM.DD hh:mm:ss" of the approval time; empty when the answer does not hold it.
    std::string ApprovalTime() const;

    QGroupBox* m_pGroup = nullptr;
    QPlainTextEdit* m_pEdit = nullptr;
    CMFCButtonEx* m_pOkButton = nullptr;
    QFont m_textFont;
    std::string m_strResult;
};

// The seam's runner (OperatorDialog::AuthResult): telegram, telegramLen and amounts from args; the
// modal result.
int RunAuthResultDialog(QWidget* parent, OperatorDialogArgs& args);
