// The standalone payment: the operator keys a card payment or a cash receipt without POS software.
#pragma once

class QWidget;
struct OperatorDialogArgs;

// The seam's runner (OperatorDialog::SoloPayment): the modal result.
int RunSoloPaymentDialog(QWidget* parent, OperatorDialogArgs& args);
