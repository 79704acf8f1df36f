#include "relay/operator/IntegrityDlg.h"

#include "relay/core/OperatorDialogs.h"

int RunIntegrityDialog(QWidget*, OperatorDialogArgs&)
{
    return kDialogUnavailable;
}
