// The shop information: downloads the shop's terminal id and name from the approval server.
#pragma once

class QWidget;
struct OperatorDialogArgs;

// The seam's runner (OperatorDialog::ShopInfo): the modal result.
int RunShopInfoDialog(QWidget* parent, OperatorDialogArgs& args);
