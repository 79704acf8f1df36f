#include "shared/ui/Resources.h"

#include <QFile>
#include <QFont>
#include <QStringList>

// The images live in a static library: pull its resource table in before the first lookup.
// (Global scope: the resource initialiser is declared where this function stands.)
static void InitImages()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(qx_images);
        return true;
    }();
    (void)done;
}

namespace qx::ui {

namespace {
constexpr int kProgramIconId = 131;
} // namespace

QString PngResourcePath(int id)
{
    return QStringLiteral(":/qx/png/%1.png").arg(id);
}

QImage LoadPngResource(int id)
{
    InitImages();
    const QString path = PngResourcePath(id);
    if (!QFile::exists(path))
        return {};
    QImage image(path, "PNG");
    if (image.isNull())
        return {};
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QIcon ProgramIcon()
{
    InitImages();
    return QIcon(PngResourcePath(kProgramIconId));
}

QFont DialogFont(int pixelHeight, bool bold, bool underline)
{
    QFont font;
    font.setFamilies({QStringLiteral("굴림체"), QStringLiteral("NanumGothicCoding"), QStringLiteral("NanumGothic"),
                      QStringLiteral("NanumBarunGothic")});
    font.setPixelSize(pixelHeight > 0 ? pixelHeight : 12);
    font.setWeight(bold ? QFont::DemiBold : QFont::Normal);
    font.setUnderline(underline);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

} // namespace qx::ui
