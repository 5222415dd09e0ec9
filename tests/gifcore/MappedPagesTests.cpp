// What a mapped GIF keeps in the process while it plays: frames read the same as
// from a copy of the file, and the pages behind playback go.
#include <plat/gif/MappedPages.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <plat/gif/AnimatedGif.h>
#include <plat/gif/Compositor.h>
#include <plat/gif/GifWriter.h>

namespace plat::gif {
namespace {

// Noise over a fixed palette of 256 colours, every frame whole: about one file
// byte a pixel, so a file of a few MiB from frames of a few hundred pixels a side.
std::vector<uint8_t> noiseGif(int side, int frames, bool globalPalette, unsigned seed) {
    std::mt19937 rng(seed);
    uint32_t palette[256];
    for (auto& c : palette) c = rng() | 0xFF000000u;
    std::vector<RGBAFrame> out;
    for (int i = 0; i < frames; ++i) {
        RGBAFrame f{side, side, std::vector<uint8_t>(size_t(side) * side * 4), 4};
        for (size_t p = 0; p < size_t(side) * side; ++p) {
            const uint32_t c = palette[rng() & 255];
            f.rgba[p * 4] = uint8_t(c), f.rgba[p * 4 + 1] = uint8_t(c >> 8), f.rgba[p * 4 + 2] = uint8_t(c >> 16);
            f.rgba[p * 4 + 3] = 255;
        }
        out.push_back(std::move(f));
    }
    GifWriteOptions o;
    o.cropToChanges = false;
    o.globalPalette = globalPalette;
    return encodeGif(out, o).value();
}

// The file written to a temporary folder and mapped, as the engine reads a large GIF.
class MappedFile {
public:
    explicit MappedFile(const std::vector<uint8_t>& bytes) {
        static int n = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("mv-mapped-" + std::to_string(::getpid()) + "-" + std::to_string(n++) + ".gif");
        std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        bytes_ = SharedBytes::mapFile(fd, bytes.size());
        ::close(fd);
    }
    ~MappedFile() { std::filesystem::remove(path_); }
    const std::shared_ptr<const SharedBytes>& bytes() const { return bytes_; }

private:
    std::filesystem::path path_;
    std::shared_ptr<const SharedBytes> bytes_;
};

// What of the mapping that starts at `p` is in this process (its Rss in smaps).
size_t residentBytes(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    char start[32];
    std::snprintf(start, sizeof start, "%lx-", reinterpret_cast<unsigned long>(p));
    std::string line;
    bool in = false;
    while (std::getline(smaps, line)) {
        if (line.rfind(start, 0) == 0) in = true;
        else if (in && line.rfind("Rss:", 0) == 0) return size_t(std::stoul(line.substr(4))) * 1024;
    }
    ADD_FAILURE() << "no mapping at " << p;
    return 0;
}

// A global table is the image's copy, a local one is read with its frame: both
// kinds of file play as a copy of their bytes does, and what playback keeps of
// the mapping stays a few windows however long the file.
TEST(MappedPages, AMappedFilePlaysAsItsCopyAndKeepsOnlyWhatIsAhead) {
    for (bool global : {true, false}) {
        SCOPED_TRACE(global ? "global colour table" : "local colour tables");
        const std::vector<uint8_t> gif = noiseGif(240, 48, global, 7);
        ASSERT_GT(gif.size(), size_t(2) << 20);
        MappedFile file(gif);
        ASSERT_TRUE(file.bytes() && file.bytes()->mapped());
        auto mapped = AnimatedGif::create(file.bytes()).value();
        auto copied = AnimatedGif::create(gif).value();
        ASSERT_EQ(mapped->frameCount(), 48u);
        Compositor fromMap(mapped), fromCopy(copied);
        size_t most = 0;
        for (int loop = 0; loop < 2; ++loop)
            for (size_t i = 0; i < mapped->frameCount(); ++i) {
                auto a = fromMap.frame(i), b = fromCopy.frame(i);
                ASSERT_TRUE(a && b);
                ASSERT_TRUE(std::equal(a->data(), a->data() + size_t(a->width) * a->height, b->data()))
                    << "frame " << i;
                most = std::max(most, residentBytes(file.bytes()->data()));
                ASSERT_LE(MappedPages::thisThread().heldBytes(), MappedPages::kMaxHeldBytes);
            }
        // One frame is about 57 KB: what it spans and the window it starts in.
        EXPECT_LE(most, size_t(256) << 10) << "of a file of " << gif.size();
        EXPECT_GT(most, 0u);
    }
}

// Many files playing in turn, as icons do: the thread's held pages stay bounded
// over all of them, and a file that goes takes its share with it.
TEST(MappedPages, WhatAThreadHoldsIsBoundedOverFilesAndGoesWithThem) {
    std::vector<std::unique_ptr<MappedFile>> files;
    std::vector<std::shared_ptr<const AnimatedGif>> images;
    std::vector<std::unique_ptr<Compositor>> players;
    for (unsigned k = 0; k < 12; ++k) {
        files.push_back(std::make_unique<MappedFile>(noiseGif(160, 24, false, k)));
        images.push_back(AnimatedGif::create(files.back()->bytes()).value());
        players.push_back(std::make_unique<Compositor>(images.back()));
    }
    size_t resident = 0;
    for (size_t i = 0; i < 24; ++i)
        for (auto& p : players) {
            ASSERT_TRUE(p->frame(i));
            ASSERT_LE(MappedPages::thisThread().heldBytes(), MappedPages::kMaxHeldBytes);
            resident = 0;
            for (auto& f : files) resident += residentBytes(f->bytes()->data());
            ASSERT_LE(resident, MappedPages::kMaxHeldBytes + MappedPages::kFaultAround);
        }
    EXPECT_GT(resident, 0u);
    players.clear();
    images.clear();
    files.clear();
    // Another file's read forgets the ones that went.
    MappedFile last(noiseGif(160, 2, false, 99));
    auto image = AnimatedGif::create(last.bytes()).value();
    Compositor c(image);
    ASSERT_TRUE(c.frame(1));
    EXPECT_LE(MappedPages::thisThread().heldBytes(), last.bytes()->size() + MappedPages::kFaultAround);
}

}  // namespace
}  // namespace plat::gif
