// Putting checked update files in place of the installed ones, and the end-of-run cleaning of the
// work folder. Every file step counts for the kill hook (UpdateStep.h). Every file goes in through the crash-safe helper (shared/common/SafeReplace.h), so
// a run killed at any point leaves each installed file complete, old or new.
#pragma once

struct UpdateContext;

// The pause after every copy, deletion and cleaning step.
inline constexpr int kFileStepPauseMs = 100;

// Replaces the installed files by the checked files of the work folder, in the queue's order; 1 when every
// entry was done, 0 at the first failure (the installed file of that entry is then unchanged).
// Updater: "BrokerUpdate" is left staged in the work folder; an installed file is kept as its
// backup there (GFBackupName) first. Firmware starter: "QX_ReaderFlash" is skipped; no backup.
int ReplaceFiles(const UpdateContext& context);

// Cleans the work folder at the end of a run: every file is deleted except, in the updater, the
// backups (".bak" from the first ".", any case) and, when keepNewProgram is set (the run's check
// passed), "BrokerUpdate" with its proof, when the proof holds for it; in the firmware starter,
// when keepNewProgram is set (the run succeeded), "QX_ReaderFlash". Folders are left alone.
void CleanWorkFolder(const UpdateContext& context, bool keepNewProgram);

// Cleans the work folder at the start of a run, so nothing a run that ended early (killed, closed)
// left behind is taken for this run's: the updater keeps its backups and a proven new updater that
// waits for the main program; the firmware starter keeps nothing.
void CleanWorkFolderAtStart(const UpdateContext& context);
