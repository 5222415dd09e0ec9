// morvane-bundle-art FOLDER: writes the settings bundle's Logo.png and icon.png there.
#include "SampleGen.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s BUNDLE_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    // The test stops at the first failure, so the icon is not attempted once the logo fails. Exit
    // codes are 2 for wrong usage and 1 for a failed write.
    if (!sim::sample::writeBundleLogoPNG(folder + "/Logo.png") ||
        !sim::sample::writeBundleIconPNG(folder + "/icon.png")) {
        std::fprintf(stderr, "%s: cannot write the bundle's artwork into %s\n", argv[0], folder.c_str());
        return 1;
    }
    return 0;
}
