#include "relay/operator/FirmwareUpdateDlg.h"

#include "relay/core/OperatorDialogs.h"

int RunFirmwareUpdateDialog(QWidget*, OperatorDialogArgs&)
{
    return kDialogUnavailable;
}
