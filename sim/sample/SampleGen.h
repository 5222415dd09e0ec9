// Artwork for the sample device: app icons, wallpapers and theme icons.
// Everything here is deterministic so a regenerated device is byte-identical.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <plat/gif/GifWriter.h>

namespace sim::sample {

struct SampleApp {
    std::string bundleId, displayName;
};

// The apps a sample device ships with, in home-screen order.
const std::vector<SampleApp>& sampleApps();

// Full-bleed square icon (the home screen clips it to the icon shape).
// Unknown bundle ids get an icon derived from a hash of the id.
bool writeAppIconPNG(const std::string& bundleId, const std::string& hostPath, int pixels = 180);

bool writeWallpaperPNG(const std::string& hostPath, int widthPx, int heightPx, bool dark);

// Theme styles understood by the theme functions below.
const std::vector<std::string>& themeStyles();  // "neon", "aurora"

// Opaque, seamlessly looping frames of the app's icon in a theme's style.
// An unknown style falls back to "neon".
std::vector<plat::gif::RGBAFrame> themeIconFrames(const std::string& themeStyle, const std::string& bundleId, bool dark,
                                                  int pixels = 120, int frameCount = 12);

// A forever-looping GIF of themeIconFrames(); false when the file cannot be written.
bool writeThemeGIF(const std::string& themeStyle, const std::string& bundleId, bool dark, const std::string& hostPath,
                   int pixels = 120);
bool writeThemeStillPNG(const std::string& themeStyle, const std::string& bundleId, bool dark,
                        const std::string& hostPath, int pixels = 120);
bool writeThemePreviewPNG(const std::string& themeStyle, const std::string& hostPath, int pixels = 120);

}  // namespace sim::sample

namespace sim::sample {

// The settings bundle's banner logo (1170 x 390 pixels, transparent around the mark
// and the name) and the Settings app's row icon for it.
bool writeBundleLogoPNG(const std::string& hostPath);
bool writeBundleIconPNG(const std::string& hostPath, int pixels = 87);

}  // namespace sim::sample
