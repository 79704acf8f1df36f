// Installs the process-wide job factory with every job-window class this program has.
#pragma once

// The main program calls it once before its main window dispatches a request.
void RegisterJobClasses();
