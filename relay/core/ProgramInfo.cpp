#include "relay/core/ProgramInfo.h"

// Minimal stand-in until the window is laid out.
ProgramInfoSlotText ProgramInfoTextOf(int)
{
    return {};
}

void BuildProgramInfo(QWidget*) {}

void ShowProgramInfo(QWidget*) {}

std::string ProgramInfoText(QWidget*, int)
{
    return {};
}
