// BrokerUpdate: the installation's updater.
#include "platform/Process.h"
#include "platform/SettingsStore.h"
#include "support/updater/BrokerUpdateApp.h"

#include <QApplication>

#include <string>

int main(int argc, char** argv)
{
    qx::SelectOffscreenWhenNoDisplay();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("BrokerUpdate"));
    // The process must keep running after its windows close, while InitInstance still has work to
    // do.
    QApplication::setQuitOnLastWindowClosed(false);

    // The command-line text: the arguments joined by blanks.
    std::string commandText;
    // Arguments are joined by single blanks, so "a" and "b c" both become "a b c".
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            commandText += ' ';
        commandText += argv[i];
    }

    CBrokerUpdateApp app;
    const int result = app.InitInstance(commandText);
    // ExitInstance and the settings-store close run whatever InitInstance returned; its result is
    // the exit code.
    app.ExitInstance();
    qx::SettingsStore::Process().Close();
    return result;
}
