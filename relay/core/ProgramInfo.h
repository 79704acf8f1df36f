// The program-information window: the main window itself, shown from the tray, with the program's
// identification and version and, per device slot, certification number, software version and
// connection status as they are at the moment it opens.
#pragma once

#include <QColor>

#include <string>

class QWidget;

// The three texts of one device slot (CP949) and the colour of its status text.
struct ProgramInfoSlotText
{
    std::string cert;
    std::string version;
    std::string status;
    QColor statusColor; // blue for "연결성공...", red for "연결실패...", else invalid (drawn as usual)
};

// The texts of slot 1 to 3 from the live device slots.
ProgramInfoSlotText ProgramInfoTextOf(int slot);

// Lays the window's content out once: title "VelaBroker 프로그램 정보", background, static texts
// (controls 1079, 1035 and the three rows of slot texts), size; topmost. The window's own show and
// hide stay with its owner.
void BuildProgramInfo(QWidget* window);
// Fills the texts from the slots (ShowProgramInfo) and centres the window on the screen.
void ShowProgramInfo(QWidget* window);
// The text of a static control of the window by its id (for tests); empty when there is none.
std::string ProgramInfoText(QWidget* window, int controlId);
