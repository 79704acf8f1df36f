// The reader firmware update: starts the firmware starter for one configured reader.
#pragma once

class QWidget;
struct OperatorDialogArgs;

// The seam's runner (OperatorDialog::FirmwareUpdate): the modal result.
int RunFirmwareUpdateDialog(QWidget* parent, OperatorDialogArgs& args);
