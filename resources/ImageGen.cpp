// Build-time image generator: draws every row of the image table into <outdir>/<id>.png and
// writes <outdir>/images.qrc that embeds them under ":/qx/png/".
#include "resources/ImageDraw.h"

#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

// Rewrites a file only when its bytes change, so an unchanged image keeps its time stamp.
bool WriteIfChanged(const QString& path, const QByteArray& bytes)
{
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes)
        return true;
    existing.close();
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return out.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: qx_imagegen OUTDIR\n");
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "qx_imagegen: cannot create %s\n", argv[1]);
        return 1;
    }
    QByteArray qrc = "<RCC>\n  <qresource prefix=\"/qx/png\">\n";
    for (const qx::res::ImageSpec& spec : qx::res::kImages) {
        const QString name = QString::number(spec.id) + QStringLiteral(".png");
        if (!WriteIfChanged(outDir + QLatin1Char('/') + name, qx::res::EncodePng(qx::res::DrawImage(spec)))) {
            std::fprintf(stderr, "qx_imagegen: cannot write image %d\n", spec.id);
            return 1;
        }
        qrc += "    <file>" + name.toLatin1() + "</file>\n";
    }
    qrc += "  </qresource>\n</RCC>\n";
    // always written: its time stamp tells the build the images are up to date
    QFile qrcFile(outDir + QStringLiteral("/images.qrc"));
    if (!qrcFile.open(QIODevice::WriteOnly | QIODevice::Truncate) || qrcFile.write(qrc) != qrc.size()) {
        std::fprintf(stderr, "qx_imagegen: cannot write images.qrc\n");
        return 1;
    }
    return 0;
}
