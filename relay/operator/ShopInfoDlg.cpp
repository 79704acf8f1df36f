#include "relay/operator/ShopInfoDlg.h"

#include "relay/core/OperatorDialogs.h"

int RunShopInfoDialog(QWidget*, OperatorDialogArgs&)
{
    return kDialogUnavailable;
}
