// QXVelaBroker: the relay's main program.
#include "platform/Process.h"
#include "platform/SettingsStore.h"
#include "relay/core/OperatorDialogs.h"
#include "relay/core/QXVelaBrokerApp.h"
#include "relay/devices/KeyChangeDlg.h"
#include "relay/jobs/JobRegistry.h"
#include "relay/operator/AuthResultDlg.h"
#include "relay/operator/ConfigDlg.h"
#include "relay/operator/FirmwareUpdateDlg.h"
#include "relay/operator/IntegrityDlg.h"
#include "relay/operator/ShopInfoDlg.h"
#include "relay/operator/SoloPaymentDlg.h"
#include "relay/operator/StartDlg.h"

#include <QApplication>

#include <string>

int main(int argc, char** argv)
{
    // This is done before QApplication is constructed, because Qt picks its platform plugin when
    // the application object is built.
    qx::SelectOffscreenWhenNoDisplay();
    QApplication application(argc, argv);
    // Closing the last dialog must not end the program; the run ends when InitInstance returns.
    QApplication::setQuitOnLastWindowClosed(false);
    // Job classes and operator dialog runners are registered before the app object exists, so its
    // start can already use them.
    RegisterJobClasses();
    SetOperatorDialog(OperatorDialog::KeyChange, RunKeyChangeDialog);
    SetOperatorDialog(OperatorDialog::Config, RunConfigDialog);
    SetOperatorDialog(OperatorDialog::Integrity, RunIntegrityDialog);
    SetOperatorDialog(OperatorDialog::ShopInfo, RunShopInfoDialog);
    SetOperatorDialog(OperatorDialog::SoloPayment, RunSoloPaymentDialog);
    SetOperatorDialog(OperatorDialog::Start, RunStartDialog);
    SetOperatorDialog(OperatorDialog::FirmwareUpdate, RunFirmwareUpdateDialog);
    SetOperatorDialog(OperatorDialog::AuthResult, RunAuthResultDialog);

    // The command line as one text: the updater passes "PXNUPD" as the only argument.
    std::string commandLine;
    // Arguments are joined with single spaces; with no arguments the text is empty.
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            commandLine += ' ';
        commandLine += argv[i];
    }

    CQXVelaBrokerApp app;
    const int result = app.InitInstance(commandLine);
    // ExitInstance runs whatever InitInstance returned, and the settings store is closed after it.
    // InitInstance's result becomes the process exit code.
    app.ExitInstance();
    qx::SettingsStore::Process().Close();
    return result;
}
