// The POS opening: registers terminal ids with the approval server and keeps the registered-POS table.
#pragma once

class QWidget;
struct OperatorDialogArgs;

// The seam's runner (OperatorDialog::Start): the modal result.
int RunStartDialog(QWidget* parent, OperatorDialogArgs& args);
