// QX_JournalPost: uploads the main program's logs (started without arguments).
#include "platform/Process.h"
#include "support/journalpost/JournalPostDlg.h"

#include <QApplication>

int main(int argc, char** argv)
{
    qx::SelectOffscreenWhenNoDisplay();
    QApplication application(argc, argv);
    CQX_JournalPostApp app;
    return app.InitInstance();
}
