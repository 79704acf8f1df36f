// Draws the program's images from their table rows (resources/ImageTable.h). Raster drawing
// only, no fonts: the same row gives the same pixels and the same PNG bytes on every build.
#pragma once

#include "resources/ImageTable.h"

#include <QByteArray>
#include <QImage>

namespace qx::res {

// The image of one row, ARGB32 premultiplied, transparent where nothing is drawn.
QImage DrawImage(const ImageSpec& spec);

// PNG bytes of an image (no text chunks, fixed compression).
QByteArray EncodePng(const QImage& image);

} // namespace qx::res
