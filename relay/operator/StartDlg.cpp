#include "relay/operator/StartDlg.h"

#include "relay/core/OperatorDialogs.h"

int RunStartDialog(QWidget*, OperatorDialogArgs&)
{
    return kDialogUnavailable;
}
