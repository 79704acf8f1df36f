/*
 * Keeps one runner per dialog kind in a file-local array indexed by the enum. SetOperatorDialog
 * fills or empties a slot, HasOperatorDialog and RunOperatorDialog look it up through the same
 * bounds check, and ClearOperatorDialogs empties every slot.
 */
#include "relay/core/OperatorDialogs.h"

namespace {

OperatorDialogRunner g_runners[static_cast<int>(OperatorDialog::Count)];

OperatorDialogRunner* Slot(OperatorDialog which)
{
    const int i = static_cast<int>(which);
    // Values cast from outside the enum are rejected here, so each caller treats them like a kind
    // nobody registered.
    if (i < 0 || i >= static_cast<int>(OperatorDialog::Count))
        return nullptr;
    return &g_runners[i];
}

} // namespace

void SetOperatorDialog(OperatorDialog which, OperatorDialogRunner runner)
{
    if (OperatorDialogRunner* slot = Slot(which))
        *slot = std::move(runner);
}

bool HasOperatorDialog(OperatorDialog which)
{
    const OperatorDialogRunner* slot = Slot(which);
    return slot != nullptr && static_cast<bool>(*slot);
}

int RunOperatorDialog(OperatorDialog which, QWidget* parent, OperatorDialogArgs& args)
{
    OperatorDialogRunner* slot = Slot(which);
    if (slot == nullptr || !*slot)
        return kDialogUnavailable;
    // A copy, so a runner that re-registers the dialogs does not pull the running one away.
    OperatorDialogRunner runner = *slot;
    return runner(parent, args);
}

void ClearOperatorDialogs()
{
    for (auto& runner : g_runners)
        runner = nullptr;
}
