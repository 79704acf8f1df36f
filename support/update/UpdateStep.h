// Counts the engine's file steps (each download, and each write, rename, delete and copy of the
// check, the replacement and the cleaning). With QX_TEST_KILL_AT=N in the environment (tests only)
// the process kills itself with SIGKILL right after its N-th step, so a test can stop a run at
// every point.
#pragma once

// Called by the engine right after each file step.
void UpdateFileStepDone();
