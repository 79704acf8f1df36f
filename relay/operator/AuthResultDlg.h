// The approval result of a payment the operator started from the tray, laid out as a receipt.
#pragma once

#include <string>

// An amount text for the operator: commas removed, the leading number grouped by three digits
// ("15000" -> "15,000", "1,2345" -> "12,345"); an empty text stays empty.
std::string FormatAmountText(const std::string& text);

class QWidget;
struct OperatorDialogArgs;

// The seam's runner (OperatorDialog::AuthResult): the modal result.
int RunAuthResultDialog(QWidget* parent, OperatorDialogArgs& args);
