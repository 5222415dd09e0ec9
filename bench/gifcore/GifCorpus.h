// A corpus of animated GIFs like those the home screen meets: small icons and
// full-screen captures, partial-frame and full-frame, dithered and flat, local and
// global colour tables, transparency, every disposal, interlaced files. All of it
// drawn here and written with the project's writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <plat/gif/GifWriter.h>

namespace plat::gif::corpus {

struct Entry {
    std::string name;  // file name without extension; says what the file is
    std::vector<uint8_t> bytes;
};

// `scale` multiplies every size (at least 8 px a side) and divides frame counts
// of the large files, so tests can run the same content small.
std::vector<Entry> make(double scale = 1.0);

// One animation drawn at `size` x `size`: dithered, every frame changing in part;
// the same file at growing sizes shows how cost grows with pixels.
std::vector<uint8_t> growthFile(int size);

// Writes the corpus as NAME.gif files into a new temporary folder that is
// removed again when this goes out of scope.
class TemporaryCorpus {
public:
    explicit TemporaryCorpus(double scale = 1.0);
    ~TemporaryCorpus();
    TemporaryCorpus(const TemporaryCorpus&) = delete;
    TemporaryCorpus& operator=(const TemporaryCorpus&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    const std::vector<std::filesystem::path>& files() const { return files_; }

private:
    std::filesystem::path folder_;
    std::vector<std::filesystem::path> files_;
};

std::vector<uint8_t> readFile(const std::filesystem::path& path);

}  // namespace plat::gif::corpus
