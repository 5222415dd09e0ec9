// The only part of the generator that needs the GIF writer.
#include "Art.h"
#include "SampleGen.h"

namespace sim::sample {

bool writeThemeGIF(const std::string& themeStyle, const std::string& bundleId, bool dark, const std::string& hostPath,
                   int pixels) {
    const std::vector<plat::gif::RGBAFrame> frames = themeIconFrames(themeStyle, bundleId, dark, pixels);
    if (frames.empty()) return false;
    return art::writeBytes(plat::gif::encodeGif(frames, 0), hostPath);
}

}  // namespace sim::sample
