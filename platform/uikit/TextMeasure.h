// Width and height of one line of text in a font, exactly as the renderer draws it.
#pragma once

#include <CoreGraphics/CGGeometry.h>
#include <UIKit/UIFont.h>
#include <plat/render/Text.h>

#include <string>

namespace plat::ui::detail {

CGSize measureLine(const std::string& utf8, const UIFont* font);

// The font as the renderer takes it (the system font when there is none).
plat::render::Font renderFont(const UIFont* font);
int cssWeight(const UIFont* font);

}  // namespace plat::ui::detail
