/*
 * Checks that every row of the image table loads as an embedded PNG with its listed size, a
 * premultiplied ARGB format and something drawn at its centre, and that the embedded bytes equal
 * what the row's drawing encodes to today. It also checks that ids absent from the table give a
 * null image, that the program icon scales to 16 and 32 pixels, and that the dialog font renders
 * Hangul at several heights in both weights.
 */
#include "shared/ui/Resources.h"
#include "resources/ImageDraw.h"
#include "resources/ImageTable.h"
#include "tests/shared/ui/UiTestSupport.h"

#include <QFile>

#include <gtest/gtest.h>
#include <set>

namespace {

TEST(Resources, EveryImageOfTheTableLoadsWithItsSizeAndIsTheDrawingOfItsRow)
{
    // Collects the ids seen so far; insert's second member is false on a repeat, which flags a
    // duplicated row.
    std::set<int> ids;
    for (const qx::res::ImageSpec& spec : qx::res::kImages) {
        SCOPED_TRACE(spec.role);
        EXPECT_TRUE(ids.insert(spec.id).second) << "id " << spec.id << " appears twice";
        const QImage image = qx::ui::LoadPngResource(spec.id);
        ASSERT_FALSE(image.isNull()) << spec.id;
        EXPECT_EQ(image.size(), QSize(spec.width, spec.height)) << spec.id;
        EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
        // Samples the middle pixel, e.g. (8, 8) for a 16 by 16 row, so a fully transparent image
        // fails.
        EXPECT_GT(qAlpha(image.pixel(spec.width / 2, spec.height / 2)), 0) << "something is drawn at the centre";

        // the embedded file is byte for byte what the drawing of its row encodes to
        QFile file(qx::ui::PngResourcePath(spec.id));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The row is drawn and encoded afresh, so changing the drawing code or the encoder without
        // regenerating the embedded files fails here.
        EXPECT_EQ(file.readAll(), qx::res::EncodePng(qx::res::DrawImage(spec))) << spec.id;
    }
}

TEST(Resources, MissingIdGivesANullImage)
{
    // Zero and a large id give a null image instead of an error or a crash.
    EXPECT_TRUE(qx::ui::LoadPngResource(0).isNull());
    EXPECT_TRUE(qx::ui::LoadPngResource(99999).isNull());
}

TEST(Resources, ProgramIconIsUsable)
{
    const QIcon icon = qx::ui::ProgramIcon();
    ASSERT_FALSE(icon.isNull());
    // The icon must yield an exact 16 by 16 image with an opaque centre, and an exact 32 by 32
    // pixmap.
    const QImage small = icon.pixmap(16, 16).toImage();
    EXPECT_EQ(small.size(), QSize(16, 16));
    EXPECT_GT(qAlpha(small.pixel(8, 8)), 0);
    EXPECT_EQ(icon.pixmap(32, 32).size(), QSize(32, 32));
}

TEST(Resources, DialogFontDrawsHangul)
{
    for (int height : {12, 14, 24, 32}) {
        for (bool bold : {false, true}) {
            const QFont font = qx::ui::DialogFont(height, bold, false);
            EXPECT_EQ(font.pixelSize(), height);
            // Bold is expected to map to DemiBold, not Bold.
            EXPECT_EQ(font.weight(), bold ? QFont::DemiBold : QFont::Normal);
            EXPECT_TRUE(uitest::HangulRenders(font, QStringLiteral("승인 완료 확인 취소"))) << height << " " << bold;
        }
    }
}

} // namespace
