// QX_ReaderFlash: brings the firmware writer up to date and starts it.
#include "platform/Process.h"
#include "support/readerflash/ReaderFlashDlg.h"

#include <QApplication>

#include <string>

int main(int argc, char** argv)
{
    qx::SelectOffscreenWhenNoDisplay();
    QApplication application(argc, argv);
    // the command line as one text, as the main program hands it over
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            commandLine += ' ';
        commandLine += argv[i];
    }
    CQX_ReaderFlashApp app;
    return app.InitInstance(commandLine);
}
