// The bytes a writer that takes only a path writes (the renderer's PNG writer),
// through a memory file: nothing touches the disk.
#pragma once

#include <plat/Result.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace simdevice {

// `write` gets the memory file's path and says whether it wrote; nothing written,
// or a false answer, fails with `cannot`.
inline plat::Result<std::vector<uint8_t>> bytesWrittenTo(const std::function<bool(const std::string&)>& write,
                                                         const std::string& cannot) {
    int fd = ::memfd_create("written", MFD_CLOEXEC);
    if (fd < 0) return plat::Error{"no memory file for the screenshot"};
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const bool written = write(path);
    std::vector<uint8_t> bytes;
    if (written) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ::close(fd);
    if (!written || bytes.empty()) return plat::Error{cannot};
    return bytes;
}

}  // namespace simdevice
