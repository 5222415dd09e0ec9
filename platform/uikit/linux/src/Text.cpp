#include <algorithm>
#include <cmath>
#include <iterator>

#include "Internal.h"

namespace plat::render {

using namespace detail;

namespace {

// Bounds layout cost for runaway strings; far beyond any label.
constexpr size_t kMaxTextBytes = 64 * 1024;
constexpr double kMaxPointSize = 2048;

// The system font as Debian's open faces draw it. Inter Display comes nearest the
// system face: its lower-case letters are about 3 % wider on average, its cap,
// x and line heights within 2 % (DejaVu Sans is 22 % wider, Inter's text cut 15 %).
// Arabic, whose letters DejaVu Sans also has, draws in its own script's face;
// Chinese and Japanese in the fallback CJK face; scripts with a face of their own
// come to it by fontconfig's language match; DejaVu Sans last. Emoji need no name
// here (naming the colour face would make fontconfig rank it first for every
// character): Pango gives emoji runs a colour face of their own.
constexpr const char* kSystemFaces = "Inter Display, Noto Sans Arabic UI, Droid Sans Fallback, DejaVu Sans";

// The system face's tracking in thousandths of an em at the sizes its makers
// publish (17 pt body -0.43 pt, 13 pt footnote -0.08 pt, 34 pt large title +0.40
// pt); in between it is interpolated, beyond the ends it stays. Text sizes track
// tighter as they grow; from 20 pt the display cut starts looser again.
struct TrackingPoint {
    double size, perEm;
};
constexpr TrackingPoint kTracking[] = {
    {10, 12},    {11, 6},     {12, 0},  {13, -6.15}, {14, -11}, {15, -16},   {16, -20},
    {17, -25.3}, {19.9, -26}, {20, 19}, {22, 16},    {28, 13},  {34, 11.76},
};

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

double systemFontTracking(double pointSize) {
    if (!std::isfinite(pointSize) || pointSize <= 0) return 0;
    const auto* first = std::begin(kTracking);
    const auto* last = std::end(kTracking) - 1;
    double perEm = first->perEm;
    if (pointSize >= last->size) perEm = last->perEm;
    else
        for (const auto* p = first; p < last; ++p)
            if (pointSize >= p->size && pointSize < p[1].size) {
                const double t = (pointSize - p->size) / (p[1].size - p->size);
                perEm = p->perEm + t * (p[1].perEm - p->perEm);
            }
    return perEm / 1000 * pointSize;
}

namespace detail {

LayoutPtr makeLayout(const std::string& utf8, const Font& font) {
    if (!std::isfinite(font.pointSize) || font.pointSize <= 0) return nullptr;
    const double size = std::min(font.pointSize, kMaxPointSize);
    const bool system = font.family == kSystemFontFamily;

    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, system                ? kSystemFaces
                                            : font.family.empty() ? "DejaVu Sans"
                                                                  : font.family.c_str());
    const int weight = font.weight > 0 ? std::clamp(font.weight, 100, 1000) : font.bold ? 700 : 400;
    pango_font_description_set_weight(desc, static_cast<PangoWeight>(weight));
    pango_font_description_set_absolute_size(desc, size * PANGO_SCALE);

    LayoutPtr layout(pango_layout_new(threadContext()));
    pango_layout_set_font_description(layout.get(), desc);
    pango_font_description_free(desc);
    if (system) {
        PangoAttrList* attrs = pango_attr_list_new();
        pango_attr_list_insert(attrs,
                               pango_attr_letter_spacing_new(static_cast<int>(systemFontTracking(size) * PANGO_SCALE)));
        pango_layout_set_attributes(layout.get(), attrs);
        pango_attr_list_unref(attrs);
    }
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
