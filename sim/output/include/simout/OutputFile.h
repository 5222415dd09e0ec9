// The one way a command writes a file for the user (a screenshot, a recording, a
// preview sheet): into a temporary of a fresh random name beside the target,
// made with O_EXCL|O_NOFOLLOW (so a link planted there is never written
// through), renamed over the target once whole. A link at the target is
// replaced, never followed; a half-written file never takes the target's name,
// and what a killed writer left is removed by the next writer of the same target.
//
// Call order: create(), then write() or writingPath() any number of times, then
// commit() once. Destroying an uncommitted file removes its temporary.
#pragma once

#include <plat/Result.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace simout {

class OutputFile {
public:
    [[nodiscard]] static plat::Result<OutputFile> create(const std::filesystem::path& target);
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    ~OutputFile();

    // For code that writes by path: a path of the temporary itself ("/proc/self/fd/N"),
    // good until commit().
    std::string writingPath() const;
    [[nodiscard]] plat::Result<void> write(const void* bytes, size_t size);
    // Syncs, closes and renames the temporary over the target.
    [[nodiscard]] plat::Result<void> commit();

private:
    OutputFile(std::filesystem::path target, int folder, int fd, std::string temporary);
    std::filesystem::path target_;
    int folder_ = -1, fd_ = -1;
    std::string temporary_;
};

// A whole file at `target`, written as above.
[[nodiscard]] plat::Result<void> writeOutput(const std::filesystem::path& target, std::span<const uint8_t> bytes);

}  // namespace simout
