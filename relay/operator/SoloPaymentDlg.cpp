#include "relay/operator/SoloPaymentDlg.h"

#include "relay/core/OperatorDialogs.h"

int RunSoloPaymentDialog(QWidget*, OperatorDialogArgs&)
{
    return kDialogUnavailable;
}
