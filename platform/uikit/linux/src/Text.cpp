#include <cmath>

#include "Internal.h"

namespace plat::render {

using namespace detail;

namespace {

// Bounds layout cost for runaway strings; far beyond any label.
constexpr size_t kMaxTextBytes = 64 * 1024;
constexpr double kMaxPointSize = 2048;

// Pango contexts and font maps are not thread-safe, so each thread keeps its own.
// Fixed 72 dpi (1 pt == 1 user unit), no hinting and unrounded glyph positions make the
// layout identical at every output scale, which keeps measuring and drawing in step.
struct TextContext {
    PangoFontMap* fontMap = nullptr;
    PangoContext* context = nullptr;

    TextContext() {
        fontMap = pango_cairo_font_map_new();
        context = pango_font_map_create_context(fontMap);
        pango_cairo_context_set_resolution(context, 72);
        cairo_font_options_t* opts = cairo_font_options_create();
        cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(context, opts);
        cairo_font_options_destroy(opts);
        pango_context_set_round_glyph_positions(context, FALSE);
    }
    ~TextContext() {
        g_object_unref(context);
        g_object_unref(fontMap);
    }
    TextContext(const TextContext&) = delete;
    TextContext& operator=(const TextContext&) = delete;
};

PangoContext* threadContext() {
    thread_local TextContext ctx;
    return ctx.context;
}

std::string sanitized(const std::string& utf8) {
    std::string s = utf8.size() > kMaxTextBytes ? utf8.substr(0, kMaxTextBytes) : utf8;
    // Drop a character cut in half by the limit; other bad bytes become U+FFFD below.
    if (s.size() < utf8.size()) {
        size_t cut = s.size();
        while (cut > 0 && (static_cast<unsigned char>(s[cut - 1]) & 0xC0) == 0x80) --cut;
        if (cut > 0 && (static_cast<unsigned char>(s[cut - 1]) & 0x80)) s.resize(cut - 1);
    }
    if (g_utf8_validate(s.data(), gssize(s.size()), nullptr)) return s;
    gchar* valid = g_utf8_make_valid(s.data(), gssize(s.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

}  // namespace

namespace detail {

LayoutPtr makeLayout(const std::string& utf8, const Font& font) {
    if (!std::isfinite(font.pointSize) || font.pointSize <= 0) return nullptr;
    const double size = std::min(font.pointSize, kMaxPointSize);

    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, font.family.empty() ? "DejaVu Sans" : font.family.c_str());
    pango_font_description_set_weight(desc, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_absolute_size(desc, size * PANGO_SCALE);

    LayoutPtr layout(pango_layout_new(threadContext()));
    pango_layout_set_font_description(layout.get(), desc);
    pango_font_description_free(desc);
    // One line: newlines are shown, never broken on; no width, so no wrapping.
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    const std::string text = sanitized(utf8);
    pango_layout_set_text(layout.get(), text.data(), int(text.size()));
    return layout;
}

PangoRectangle logicalRect(PangoLayout* layout) {
    PangoRectangle logical{};
    pango_layout_get_extents(layout, nullptr, &logical);
    return logical;
}

}  // namespace detail

Size measureText(const std::string& utf8, const Font& font) {
    LayoutPtr layout = makeLayout(utf8, font);
    if (!layout) return {};
    const PangoRectangle r = logicalRect(layout.get());
    return {double(r.width) / PANGO_SCALE, double(r.height) / PANGO_SCALE};
}

}  // namespace plat::render
