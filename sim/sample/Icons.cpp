/*
 * Lists the sample apps from the art table and renders one app's icon to a PNG, on a canvas scaled
 * so that the art is drawn in a unit square at whatever pixel size.
 */
#include <cmath>

#include "Art.h"
#include "SampleGen.h"

namespace sim::sample {

const std::vector<SampleApp>& sampleApps() {
    static const std::vector<SampleApp> apps = [] {
        std::vector<SampleApp> v;
        for (const art::AppArt& a : art::appTable()) v.push_back({a.bundleId, a.displayName});
        return v;
    }();
    return apps;
}

bool writeAppIconPNG(const std::string& bundleId, const std::string& hostPath, int pixels) {
    if (pixels <= 0 || pixels > 4096) return false;
    art::Canvas canvas(pixels, pixels);
    if (!canvas.ok()) return false;
    cairo_t* cr = canvas.cr;
    cairo_scale(cr, pixels, pixels);
    const art::AppArt a = art::artFor(bundleId);
    // Without a background of its own, an app gets one seeded by its id's hash.
    if (a.background) a.background(cr);
    else art::generatedBackground(cr, art::fnv1a(bundleId));
    art::Ink ink;
    ink.mode = art::InkMode::Colour;
    ink.pixelsPerUnit = pixels;
    art::drawGlyph(cr, a, bundleId, ink, 0.0);
    return canvas.ok() && art::writePNG(canvas.surface, hostPath);
}

}  // namespace sim::sample
