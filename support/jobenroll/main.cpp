// PexonJobEnroll: registers how the main program starts at logon.
#include "platform/Process.h"
#include "support/jobenroll/JobEnrollDlg.h"

#include <QApplication>

int main(int argc, char** argv)
{
    qx::SelectOffscreenWhenNoDisplay();
    QApplication application(argc, argv);
    CPexonJobEnrollApp app;
    return app.InitInstance();
}
