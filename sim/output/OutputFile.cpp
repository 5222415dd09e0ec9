/*
 * Writes a file under a temporary name beside its target and renames it into place when complete,
 * so the target's name does not show a half-written file. The order is create, then write or
 * writingPath, then commit. The object owns two descriptors, the folder's and the file's, and the
 * temporary name; an object destroyed before a successful commit closes them and removes the
 * temporary file.
 */
#include <simout/OutputFile.h>

#include <plat/WriterTemporary.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace fs = std::filesystem;

namespace simout {

namespace {

// ".NAME.partial-PID-RANDOM" beside the target.
constexpr const char* kTag = "partial";

// Reads errno, so it must be called before anything else can change it.
std::string because(const fs::path& target) { return "cannot write " + target.string() + ": " + std::strerror(errno); }

}  // namespace

OutputFile::OutputFile(fs::path target, int folder, int fd, std::string temporary)
    : target_(std::move(target)), folder_(folder), fd_(fd), temporary_(std::move(temporary)) {}

// The source is left with -1 for both descriptors, so its destructor closes and removes nothing.
// The name is cleared by hand because a moved-from string may hold anything.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : target_(std::move(other.target_)),
      folder_(std::exchange(other.folder_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      temporary_(std::move(other.temporary_)) {
    other.temporary_.clear();
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (folder_ >= 0) {
        // The name is looked up relative to the open folder, so this has to come before the folder
        // is closed.
        if (!temporary_.empty()) ::unlinkat(folder_, temporary_.c_str(), 0);
        ::close(folder_);
    }
}

plat::Result<OutputFile> OutputFile::create(const fs::path& target) {
    using R = plat::Result<OutputFile>;
    // Made absolute so that a bare "out.png" has a parent folder to open.
    const fs::path absolute = fs::absolute(target);
    const std::string name = absolute.filename().string();
    if (name.empty() || name == "." || name == "..")
        return R::failure("cannot write " + target.string() + ": no file name");
    int folder = ::open(absolute.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return R::failure(because(target));
    plat::temporary::removeAbandoned(folder, name, kTag);
    std::string temporary;
    int fd = plat::temporary::createTemporaryFile(folder, name, kTag, temporary, 0666);
    if (fd < 0) {
        // The message is built before the close, which could overwrite errno.
        std::string why = because(target);
        ::close(folder);
        return R::failure(why);
    }
    return OutputFile(absolute, folder, fd, std::move(temporary));
}

// A path for code that opens files by name. It works inside this process and as long as the
// descriptor is open, so not after commit.
std::string OutputFile::writingPath() const { return "/proc/self/fd/" + std::to_string(fd_); }

plat::Result<void> OutputFile::write(const void* bytes, size_t size) {
    if (fd_ < 0) return plat::Result<void>::failure("cannot write " + target_.string() + ": already committed");
    const auto* at = static_cast<const uint8_t*>(bytes);
    while (size > 0) {
        // A write may take less than it was given: if 4096 of 10000 bytes go, the loop comes back
        // for the other 5904. An interrupted call is repeated.
        ssize_t n = ::write(fd_, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return plat::Result<void>::failure(because(target_));
        at += n;
        size -= static_cast<size_t>(n);
    }
    return {};
}

plat::Result<void> OutputFile::commit() {
    using R = plat::Result<void>;
    if (fd_ < 0) return R::failure("cannot write " + target_.string() + ": already committed");
    // A full disk may tell only at the sync or the close.
    bool ok = ::fsync(fd_) == 0;
    // The close stands to the left of &&, so it runs even when the sync failed. Setting fd_ to -1
    // keeps the destructor from closing the same number again.
    ok = ::close(std::exchange(fd_, -1)) == 0 && ok;
    if (!ok) return R::failure(because(target_));
    // Source and target are in the same folder, so the rename replaces an existing file in one
    // step. If it fails, temporary_ is still set and the destructor removes the file.
    if (::renameat(folder_, temporary_.c_str(), folder_, target_.filename().c_str()) != 0)
        return R::failure(because(target_));
    // From here the file belongs to the target name, and an empty temporary_ tells the destructor
    // to leave it.
    temporary_.clear();
    return {};
}

// A failure at any step returns at once; file then goes out of scope and takes its temporary with
// it.
plat::Result<void> writeOutput(const fs::path& target, std::span<const uint8_t> bytes) {
    auto file = MV_TRY(OutputFile::create(target));
    MV_TRY(file.write(bytes.data(), bytes.size()));
    return file.commit();
}

}  // namespace simout
