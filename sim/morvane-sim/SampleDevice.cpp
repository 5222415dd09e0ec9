#include <simcli/SampleDevice.h>

#include <simcli/Device.h>

#include <plat/render/Bitmap.h>
#include <plat/sim/Environment.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace simcli::theme {

namespace {

// A folder of this user's that nobody else can have made (or put a link in place of).
bool ownFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    if ((st.st_mode & 077) != 0) ::chmod(folder.c_str(), 0700);
    return true;
}

plat::Result<fs::path> cacheFolder() {
    using R = plat::Result<fs::path>;
    std::vector<fs::path> candidates;
    if (const char* c = std::getenv("XDG_CACHE_HOME"); c && *c == '/')
        candidates.push_back(fs::path(c) / "morvane-sim");
    if (const char* h = std::getenv("HOME"); h && *h == '/') candidates.push_back(fs::path(h) / ".cache/morvane-sim");
    candidates.push_back(fs::temp_directory_path() / ("morvane-sim-cache-" + std::to_string(::getuid())));
    for (const fs::path& folder : candidates)
        if (ownFolder(folder)) return folder;
    return R::failure("no cache folder of this user's for the sample device (tried " + candidates.back().string() +
                      ")");
}

// The build that makes the sample: a new build may make another.
std::string buildKey() {
    struct stat st {};
    if (::stat("/proc/self/exe", &st) != 0) return "unknown";
    char key[64];
    std::snprintf(key, sizeof key, "%llx-%llx-%llx", static_cast<unsigned long long>(st.st_ino),
                  static_cast<unsigned long long>(st.st_size), static_cast<unsigned long long>(st.st_mtim.tv_sec));
    return key;
}

// PNG files written by hand: straight RGBA rows (or a plain colour) in stored
// deflate blocks, which a reader copies instead of inflating.
struct StoredPNG {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

    static void be32(std::vector<uint8_t>& v, uint32_t x) {
        for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
    }
    void chunk(const char* type, const std::vector<uint8_t>& data) {
        be32(out, uint32_t(data.size()));
        std::vector<uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        uint32_t crc = 0xFFFFFFFFu;
        for (uint8_t byte : body) {
            crc ^= byte;
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        out.insert(out.end(), body.begin(), body.end());
        be32(out, crc ^ 0xFFFFFFFFu);
    }
    void header(uint32_t w, uint32_t h, uint8_t depth, uint8_t colourType) {
        std::vector<uint8_t> data;
        be32(data, w);
        be32(data, h);
        data.insert(data.end(), {depth, colourType, 0, 0, 0});  // deflate, no filter, no interlace
        chunk("IHDR", data);
    }
    // Rows, each with its filter byte already in front.
    void rows(const std::vector<uint8_t>& raw) {
        std::vector<uint8_t> z = {0x78, 0x01};
        size_t at = 0;
        do {
            const size_t n = std::min<size_t>(65535, raw.size() - at);
            z.push_back(at + n == raw.size() ? 1 : 0);
            z.insert(z.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
            z.insert(z.end(), raw.begin() + long(at), raw.begin() + long(at + n));
            at += n;
        } while (at < raw.size());
        uint32_t a = 1, s = 0;
        for (uint8_t byte : raw) a = (a + byte) % 65521, s = (s + a) % 65521;
        be32(z, s << 16 | a);
        chunk("IDAT", z);
        chunk("IEND", {});
    }
};

bool writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    return static_cast<bool>(out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size())));
}

// The same picture, stored rather than compressed: pixel for pixel what it was.
bool storePNG(const fs::path& path) {
    auto picture = plat::render::Bitmap::loadPNG(path.string());
    if (!picture) return true;  // nothing the tools would read either
    StoredPNG png;
    const int w = picture->width(), h = picture->height();
    png.header(uint32_t(w), uint32_t(h), 8, 6);
    std::vector<uint8_t> raw;
    raw.reserve(size_t(h) * (1 + size_t(w) * 4));
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);
        for (int x = 0; x < w; ++x) {
            const auto p = picture->pixel(x, y);
            raw.insert(raw.end(), {p.r, p.g, p.b, p.a});
        }
    }
    png.rows(raw);
    return writeBytes(path, png.out);
}

// A picture of one colour, w x h: one bit a pixel over an opaque palette of it.
std::vector<uint8_t> plainPNG(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    StoredPNG png;
    png.header(w, h, 1, 3);
    png.chunk("PLTE", {r, g, b});
    png.chunk("tRNS", {255});  // opaque, said so: read straight into the drawing core's own format
    png.rows(std::vector<uint8_t>(size_t(h) * (1 + (w + 7) / 8), 0));
    return png.out;
}

// The tools draw no wallpaper; the home screen they run decodes it, and it weighs in
// the image budget by its size alone. A plain picture of the same size weighs the
// same and decodes in a fraction of the time.
bool plainWallpapers(const fs::path& device) {
    for (const char* name : {"HomeBackground.png", "HomeBackgroundDark.png"}) {
        const fs::path path = device / "var/mobile/Library/SpringBoard" / name;
        auto wallpaper = plat::render::Bitmap::loadPNG(path.string());
        if (!wallpaper) continue;
        const auto c = wallpaper->pixel(wallpaper->width() / 2, wallpaper->height() / 2);
        if (!writeBytes(path, plainPNG(uint32_t(wallpaper->width()), uint32_t(wallpaper->height()), c.r, c.g, c.b)))
            return false;
        auto reread = plat::render::Bitmap::loadPNG(path.string());
        if (!reread || reread->width() != wallpaper->width() || reread->height() != wallpaper->height()) return false;
    }
    return true;
}

// The apps' own icons, drawn where a file does not load: the same pictures, read
// faster, since a home screen the tools run reads every one in each appearance.
bool storedIcons(const fs::path& device) {
    std::error_code ec;
    for (auto& app : fs::directory_iterator(device / "Applications", ec))
        for (auto& file : fs::directory_iterator(app.path(), ec))
            if (file.path().extension() == ".png" && !storePNG(file.path())) return false;
    return true;
}

}  // namespace

plat::Result<fs::path> sampleDevice(const std::function<void()>& making) {
    using R = plat::Result<fs::path>;
    const fs::path folder = MV_TRY(cacheFolder());
    const fs::path device = folder / ("sample-device-" + buildKey());
    std::error_code ec;
    if (isDevice(device)) {
        fs::last_write_time(device, fs::file_time_type::clock::now(), ec);  // in use
        return device;
    }
    // One command makes it; others that need it meanwhile wait for that one's.
    const int lock = ::open((folder / ".making.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct Unlock {
        int fd;
        ~Unlock() {
            if (fd >= 0) ::close(fd);
        }
    } unlock{lock};
    if (lock >= 0) {
        while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {}
        if (isDevice(device)) return device;
    }
    if (making) making();
    const fs::path made = folder / (".making-" + std::to_string(::getpid()) + "-" + buildKey());
    fs::remove_all(made, ec);
    CreateOptions o{made, {}, "16.0", true, true};
    o.deliverables = false;
    // Making it makes it this process's device for a while; the one before comes back.
    const plat::sim::Environment before = plat::sim::current();
    auto created = createDevice(o);
    (void)plat::sim::configure(before);
    if (!created || !plainWallpapers(made) || !storedIcons(made)) {
        fs::remove_all(made, ec);
        return R::failure("cannot make the sample device: " + created.error());
    }
    // Whole once renamed; another command may have put its own in place first.
    fs::rename(made, device, ec);
    if (ec) fs::remove_all(made, ec);
    if (!isDevice(device)) return R::failure("cannot make the sample device in " + folder.string());
    // Samples of builds not used for an hour go, and what a command that ended
    // midway left; a sample in use by another build stays.
    const auto unused = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.path() == device || (name.rfind("sample-device-", 0) != 0 && name.rfind(".making-", 0) != 0))
            continue;
        if (fs::last_write_time(entry.path(), ec) < unused && !ec) fs::remove_all(entry.path(), ec);
    }
    return device;
}

}  // namespace simcli::theme
