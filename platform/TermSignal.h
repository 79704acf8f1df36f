// A termination request from outside (SIGTERM, SIGINT: the session ending, a service manager, an
// operator's kill) delivered as a call on the UI thread, where the program can end its runs in order
// (stands in for the WM_ENDSESSION/WM_CLOSE a Windows program receives when it is asked to end).
#pragma once

#include <functional>

namespace qx {

// Installs the handlers; `onRequest` runs on the UI thread (inside whatever event loop runs then),
// once per signal. Call once, after the QApplication exists.
void OnTerminationRequest(std::function<void()> onRequest);

} // namespace qx
