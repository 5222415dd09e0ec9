// Small theme folders made on the host by the tests, file by file, and the GIFs
// and PNGs to fill them.
#pragma once

#include <mvtest/SampleDevice.h>
#include <plat/gif/GifWriter.h>
#include <plat/plist/Codec.h>
#include <plat/render/Bitmap.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace themetest {

namespace fs = std::filesystem;

// A GIF of `frames` flat frames of w x h, each `delayCs` centiseconds; loopCount as
// the writer takes it (-1: no loop extension).
inline std::vector<uint8_t> gif(int w, int h, int frames = 3, int delayCs = 10, int loopCount = 0) {
    // Frame i has red 40*i, blue 200-30*i and green from 120 to 126 across the pixels. Three
    // frames give (0, 200), (40, 170) and (80, 140) in red and blue, so neighbouring frames
    // differ. From the eighth frame on, red and blue wrap round in their byte.
    std::vector<plat::gif::RGBAFrame> out;
    for (int i = 0; i < frames; ++i) {
        plat::gif::RGBAFrame f{w, h, {}, delayCs};
        for (int p = 0; p < w * h; ++p)
            f.rgba.insert(f.rgba.end(), {uint8_t(40 * i), uint8_t(120 + p % 7), uint8_t(200 - 30 * i), 255});
        out.push_back(std::move(f));
    }
    return plat::gif::encodeGif(out, {.loopCount = loopCount}).value();
}

inline std::vector<uint8_t> png(int w, int h, uint32_t argb = 0xFF3366AAu) {
    // The bitmap is saved to a file and read back, as savePNG writes to a path. The process id
    // keeps test programs running at the same time from sharing the file.
    fs::path tmp = fs::temp_directory_path() / ("mv-png-" + std::to_string(getpid()) + ".png");
    plat::render::Bitmap::fromPixels(w, h, std::vector<uint32_t>(size_t(w) * size_t(h), argb))->savePNG(tmp.string());
    std::ifstream in(tmp, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    fs::remove(tmp);
    return bytes;
}

inline std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

inline plat::plist::Dictionary dict(std::initializer_list<std::pair<std::string, plat::plist::Value>> entries) {
    plat::plist::Dictionary d;
    for (auto& [k, v] : entries) d.set(k, v);
    return d;
}

// A folder under a fresh temporary one, gone with the fixture.
struct ThemeDir {
    // parent is the random folder that is deleted at the end; folder is the theme inside it, with
    // `under` in between when given. Under "var/mobile/Library/Brisken", the theme sits as it
    // would in a device's second root.
    fs::path parent, folder;

    explicit ThemeDir(const std::string& name = "Test.theme", const std::string& under = "") {
        std::random_device rd;
        parent = fs::temp_directory_path() / ("mv-theme-" + std::to_string(rd()) + std::to_string(rd()));
        folder = parent / under / name;
        fs::create_directories(folder);
    }
    // The error_code form keeps a failed removal from throwing out of the destructor. remove_all
    // deletes a symbolic link itself and leaves its target alone, so themes with links to other
    // folders can be cleaned up.
    ~ThemeDir() {
        std::error_code ec;
        fs::remove_all(parent, ec);
    }
    // A copy would name the same parent, and the first of the two to go would delete the other's
    // files.
    ThemeDir(const ThemeDir&) = delete;
    ThemeDir& operator=(const ThemeDir&) = delete;

    fs::path path(const std::string& relative) const { return folder / relative; }
    // The makers below are const and return the fixture so that calls chain: they change the disk,
    // not the object. Missing parent folders are made on the way, and the temporary stream closes
    // at the end of its statement, so the bytes are written before the next call.
    const ThemeDir& file(const std::string& relative, const std::vector<uint8_t>& bytes) const {
        fs::create_directories(path(relative).parent_path());
        std::ofstream(path(relative), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return *this;
    }
    const ThemeDir& text(const std::string& relative, const std::string& content) const {
        return file(relative, bytesOf(content));
    }
    // Overwrites an earlier Info.plist, which lets a lint case replace the default one it was
    // given.
    const ThemeDir& info(const plat::plist::Dictionary& d) const {
        return text("Info.plist", plat::plist::toXML(plat::plist::Value(d)));
    }
    const ThemeDir& folderAt(const std::string& relative) const {
        fs::create_directories(path(relative));
        return *this;
    }
    // The target is stored as written and need not exist; a relative one counts from the folder
    // that holds the link.
    const ThemeDir& link(const std::string& relative, const std::string& target) const {
        fs::create_directories(path(relative).parent_path());
        fs::create_symlink(target, path(relative));
        return *this;
    }
    const ThemeDir& fifo(const std::string& relative) const {
        fs::create_directories(path(relative).parent_path());
        ::mkfifo(path(relative).c_str(), 0644);
        return *this;
    }
};

// The sample device `morvane-sim create --sample` makes, copied once for the
// whole test program (every test only reads it), gone at exit.
struct SampleDevice {
    ThemeDir dir{"device"};
    SampleDevice() { ok = mvtest::copySampleDevice(dir.folder).empty(); }
    bool ok = false;
    fs::path neon() const { return dir.folder / "var/mobile/Library/Morvane/Neon.theme"; }
    fs::path aurora() const { return dir.folder / "var/mobile/Library/Brisken/Aurora.theme"; }
};

inline const SampleDevice& sampleDevice() {
    // Made on the first call and shared from then on. A failed creation is not tried again, so
    // each test that uses the device asserts ok first.
    static const SampleDevice device;
    return device;
}

}  // namespace themetest
