// Width and height of one line of text in a font, exactly as the renderer draws it.
#pragma once

#include <CoreGraphics/CGGeometry.h>
#include <UIKit/UIFont.h>

#include <string>

namespace plat::ui::detail {

CGSize measureLine(const std::string& utf8, const UIFont* font);

}  // namespace plat::ui::detail
