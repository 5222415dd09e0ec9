// gif_corpus FOLDER [SCALE]: writes the benchmark's GIF corpus as FOLDER/NAME.gif.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>

#include "GifCorpus.h"

// Takes the corpus from the generator at the chosen scale (1.0 by default) and writes it entry by
// entry, ending with status 2 for bad arguments and 1 at the first failed write or exception.
int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s FOLDER [SCALE]\n", argv[0]);
        return 2;
    }
    const double scale = argc == 3 ? std::atof(argv[2]) : 1.0;
    // Negating the range test also refuses NaN, which atof returns for "nan"; text that is no
    // number gives 0 and fails too.
    if (!(scale > 0 && scale <= 4)) {
        std::fprintf(stderr, "SCALE must be above 0 and at most 4\n");
        return 2;
    }
    try {
        std::filesystem::create_directories(argv[1]);
        for (const auto& e : plat::gif::corpus::make(scale)) {
            const auto path = std::filesystem::path(argv[1]) / (e.name + ".gif");
            std::ofstream out(path, std::ios::binary);
            if (!out.write(reinterpret_cast<const char*>(e.bytes.data()), std::streamsize(e.bytes.size()))) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                return 1;
            }
            std::printf("%s  %zu bytes\n", path.c_str(), e.bytes.size());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
