// The program's embedded images by resource id (stands in for the PNG and bitmap resources of the
// executable and for LoadIcon of the program icon). The images are drawn at build time from
// resources/ImageTable.h.
#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

namespace qx::ui {

// The PNG of that id, premultiplied ARGB (transparent pixels have zero alpha, ready to blend);
// a null image when the id has no image.
QImage LoadPngResource(int id);

// Resource path of an id (":/qx/png/<id>.png"), whether or not it exists.
QString PngResourcePath(int id);

// The program icon (id 131), for the tray and the windows.
QIcon ProgramIcon();

// The dialogs' font: pixel height, weight 600 when bold, face "굴림체" with the Nanum fonts of the
// system behind it so that Hangul always has glyphs.
QFont DialogFont(int pixelHeight, bool bold, bool underline = false);

} // namespace qx::ui
