// Styled strings: measured as the renderer draws them, and drawn by text layers.
#include <UIKit/UIKit.h>
#include <plat/render/Text.h>
#include <plat/ui/Render.h>

#include <gtest/gtest.h>

namespace {

// Drains what a test autoreleases when its scope ends. Declared first in each test, it is
// destroyed last, after the strong references below it have let go.
struct Pool {
    void* token = objc_autoreleasePoolPush();
    ~Pool() { objc_autoreleasePoolPop(token); }
};

// A class is an object to the runtime, so the cast lets a class method such as alloc be sent like
// an instance method.
id classObject(Class c) { return reinterpret_cast<id>(c); }

TEST(NSAttributedStringTest, MeasuresAsTheRendererDraws) {
    Pool pool;
    auto font = UIFont::boldSystemFontOfSize(17);
    auto attributes = NSMutableDictionary::dictionary();
    attributes->setObject(static_cast<id>(font.get()), static_cast<id>(NSFontAttributeName));
    attributes->setObject(static_cast<id>(UIColor::redColor()), static_cast<id>(NSForegroundColorAttributeName));

    id styled = objc::send<id>(objc::send<id>(classObject(NSAttributedString::class_()), "alloc"_sel),
                               "initWithString:attributes:"_sel, static_cast<id>(ns::str("Wednesday")),
                               static_cast<id>(attributes.get()));
    auto owned = objc::strong<NSObject>::adopt(static_cast<NSObject*>(styled));
    // The same font in the renderer's terms. It has to match the 17-point bold one in the
    // attributes, since the sizes are compared with no tolerance.
    plat::render::Font drawn;
    drawn.family = plat::render::kSystemFontFamily;
    drawn.pointSize = 17;
    drawn.bold = true;
    auto expected = plat::render::measureText("Wednesday", drawn);
    CGSize size = objc::send<CGSize>(styled, "size"_sel);
    EXPECT_EQ(size.width, expected.w);
    EXPECT_EQ(size.height, expected.h);
    // Two empty sizes would also be equal, so a width above zero is asked for as well.
    EXPECT_GT(size.width, 0);
    EXPECT_EQ(objc::cast<NSString>(objc::send<id>(styled, "string"_sel))->str(), "Wednesday");

    // sizeWithAttributes: reads the font alone.
    CGSize plain = objc::send<CGSize>(static_cast<id>(ns::str("Wednesday")), "sizeWithAttributes:"_sel,
                                      static_cast<id>(attributes.get()));
    EXPECT_EQ(plain.width, expected.w);
    // Without a font: the 12-point system font.
    CGSize fallback = NSStringSizeWithAttributes(ns::str("Wednesday"), nullptr);
    // pointSize keeps the renderer's default, so this comparison holds only while that default
    // equals the size used when there are no attributes.
    plat::render::Font twelve;
    twelve.family = plat::render::kSystemFontFamily;
    EXPECT_EQ(fallback.width, plat::render::measureText("Wednesday", twelve).w);
}

TEST(NSAttributedStringTest, TextLayerDrawsItsColour) {
    Pool pool;
    auto root = objc::make<UIView>();
    root->setFrame(CGRectMake(0, 0, 80, 40));
    auto label = CATextLayer::layer();
    label->setFrame(CGRectMake(0, 0, 80, 40));
    auto attributes = NSMutableDictionary::dictionary();
    attributes->setObject(static_cast<id>(UIFont::boldSystemFontOfSize(30).get()),
                          static_cast<id>(NSFontAttributeName));
    attributes->setObject(static_cast<id>(UIColor::colorWithRed(0, 0, 1, 1).get()),
                          static_cast<id>(NSForegroundColorAttributeName));
    label->setString(NSAttributedString::withString(ns::str("WW"), attributes.get()).get());
    root->layer()->addSublayer(label.get());

    auto bitmap = plat::ui::renderView(root.get(), 1);
    ASSERT_NE(bitmap, nullptr);
    // Pixels of alpha 128 or more fall into two counts: (0, 0, 255) goes to blue, while (0, 0, 0),
    // glyphs drawn in black, would go to other.
    int blue = 0, other = 0;
    for (int y = 0; y < bitmap->height(); ++y)
        for (int x = 0; x < bitmap->width(); ++x) {
            auto p = bitmap->pixel(x, y);
            if (p.a < 128) continue;  // edges blend with the transparent ground
            (p.b > 200 && p.r < 30 && p.g < 30 ? blue : other)++;
        }
    // An empty bitmap would leave other at 0 too, so the blue count proves that something was
    // drawn.
    EXPECT_GT(blue, 50);  // the glyphs, in the string's colour
    EXPECT_EQ(other, 0);
}

}  // namespace
