/*
 * Turns SIGTERM and SIGINT into a call on the Qt thread: the handler writes one byte into a
 * nonblocking socket pair, and a QSocketNotifier on the other end wakes the loop, drains the bytes
 * and runs the stored callback.
 */
#include "platform/TermSignal.h"

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qx {

namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here: wake the UI thread.
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[0], &byte, 1);
}

} // namespace

void OnTerminationRequest(std::function<void()> onRequest)
{
    // A second call finds the pair already made and returns, keeping the first callback.
    if (g_signalPipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [onRequest = std::move(onRequest)]() {
        char buffer[16];
        // Signals that arrive before the notifier fires are drained together and lead to one call.
        while (::read(g_signalPipe[1], buffer, sizeof buffer) > 0) {
        }
        onRequest();
    });
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace qx
