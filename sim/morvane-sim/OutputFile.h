// A file a command writes for the user: written beside its place under a name of
// its own and renamed over it once whole, so that OUT is the old file or the new
// one, never a part; a file not committed is removed.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace simcli {

struct OutputFile {
    std::filesystem::path path, partial;
    std::ofstream stream;
    explicit OutputFile(const std::filesystem::path& p) : path(p) {
        partial = p.parent_path() / ("." + p.filename().string() + ".partial-" + std::to_string(::getpid()));
        stream.open(partial, std::ios::binary | std::ios::trunc);
    }
    ~OutputFile() {
        if (!partial.empty()) {
            std::error_code ec;
            std::filesystem::remove(partial, ec);
        }
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    bool commit() {
        if (stream.is_open()) stream.close();
        std::error_code ec;
        if (!stream || (std::filesystem::rename(partial, path, ec), ec)) return false;
        partial.clear();
        return true;
    }
};

}  // namespace simcli
