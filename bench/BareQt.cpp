// bench_bare_qt: the least a Qt Widgets program does, the yardstick of the start and idle figures.
// Creates a QApplication and a hidden widget and leaves its event loop at once; with --stay it
// prints "ready" once its loop runs and stays idle until SIGTERM.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    // as the main program does: QApplication aborts without a display otherwise
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const bool stay = argc > 1 && std::strcmp(argv[1], "--stay") == 0;
    QApplication app(argc, argv);
    QWidget widget;
    widget.setAttribute(Qt::WA_DontShowOnScreen);
    widget.setVisible(false);
    if (stay) {
        std::signal(SIGTERM, [](int) { std::_Exit(0); });
        QTimer::singleShot(0, [] {
            std::puts("ready");
            std::fflush(stdout);
        });
    } else {
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    }
    return app.exec();
}
