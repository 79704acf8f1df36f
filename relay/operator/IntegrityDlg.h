// The operator's integrity check of the certified readers, with the stored history.
#pragma once

class QWidget;
struct OperatorDialogArgs;

// The seam's runner (OperatorDialog::Integrity): the modal result.
int RunIntegrityDialog(QWidget* parent, OperatorDialogArgs& args);
