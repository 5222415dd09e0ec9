/*
 * Lists, copies and deletes folder trees, and checks where a theme folder sits and what it is
 * called. The tree functions work from open directory descriptors and look at entries without
 * following links, so a link inside a tree is reported, skipped or removed itself, and its target
 * is left alone. Listing carries on past what it cannot read; copying records what it skips but
 * stops at the first real failure; deletion goes from the leaves up. Listing and copying share one
 * depth limit, so they descend equally far.
 */
#include <simcli/ThemeFolder.h>

#include <morvane/Shared.h>
#include <morvane/engine/ThemePaths.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

namespace fs = std::filesystem;

namespace simcli::theme {

namespace {

std::string lower(std::string s) {
    // tolower is undefined for negative values, hence the cast: bytes above 127 may be negative as
    // plain char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Reads errno, so it must be called before another system call can change it.
std::string why(const std::string& what) { return what + ": " + std::strerror(errno); }

// Entry names of the open folder, sorted; "." and ".." left out. The descriptor stays open.
plat::Result<std::vector<std::string>> names(int dirFd) {
    // closedir closes the descriptor it was given, so the listing runs on a duplicate. The
    // duplicate shares its read position with dirFd; without the rewinddir below, a folder listed
    // before would seem empty.
    int dup = ::dup(dirFd);
    if (dup < 0) return plat::Result<std::vector<std::string>>::failure(why("cannot list a folder"));
    DIR* dir = ::fdopendir(dup);
    if (!dir) {
        ::close(dup);
        return plat::Result<std::vector<std::string>>::failure(why("cannot list a folder"));
    }
    ::rewinddir(dir);
    std::vector<std::string> out;
    while (dirent* e = ::readdir(dir)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") out.push_back(std::move(n));
    }
    ::closedir(dir);
    // Directory order depends on the file system; sorting makes walks, reports and copies run in
    // the same order each time.
    std::sort(out.begin(), out.end());
    return out;
}

EntryKind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::File;
    if (S_ISDIR(mode)) return EntryKind::Folder;
    if (S_ISLNK(mode)) return EntryKind::Symlink;
    return EntryKind::Other;
}

std::string linkTargetOf(int dirFd, const std::string& name) {
    char buf[4096];
    ssize_t n = ::readlinkat(dirFd, name.c_str(), buf, sizeof buf - 1);
    // readlinkat adds no terminator, so the length comes from n. A target longer than 4095 bytes
    // is cut, and a failed read gives an empty string.
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

std::string join(const std::string& prefix, const std::string& name) {
    return prefix.empty() ? name : prefix + "/" + name;
}

// Adds a folder before its contents. A folder that cannot be listed adds nothing further, and an
// entry that vanishes after the listing is left out.
void walkFolder(int dirFd, const std::string& prefix, int depth, std::vector<Entry>& out) {
    auto list = names(dirFd);
    if (!list) return;
    for (const std::string& name : *list) {
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        Entry e{join(prefix, name), kindOf(st.st_mode), {}, static_cast<uint64_t>(st.st_size)};
        if (e.kind == EntryKind::Symlink) e.linkTarget = linkTargetOf(dirFd, name);
        // Entries of the top folder have depth 0. If kMaxDepth were 2, a and a/b would be entered,
        // while the folder a/b/c would be listed as Other and not entered.
        if (e.kind == EntryKind::Folder && depth >= kMaxDepth) e.kind = EntryKind::Other;
        out.push_back(e);
        if (e.kind != EntryKind::Folder) continue;
        // If a link has taken the folder's place since the fstatat, this open fails and the entry
        // stays listed without contents.
        Fd sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.fd >= 0) walkFolder(sub.fd, e.path, depth + 1, out);
    }
}

// The bytes of the open file `in` into the new file `out`.
plat::Result<uint64_t> copyBytes(int in, int out) {
    uint64_t total = 0;
    for (;;) {
        // Null offsets make the call use and advance both files' own positions. If it gives up
        // partway, the plain loop below carries on from the same spot, and total stays right.
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (n > 0) {
            total += static_cast<uint64_t>(n);
            continue;
        }
        if (n == 0) return total;
        if (errno == EINTR) continue;
        // These four mean that the kernel cannot copy directly between these files; other errors
        // are real failures.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return plat::Result<uint64_t>::failure(why("cannot copy"));
        break;  // not between these two files: plain reads and writes
    }
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0) return total;
        if (n < 0) {
            if (errno == EINTR) continue;
            return plat::Result<uint64_t>::failure(why("cannot read"));
        }
        // A write may be partial: if 40,000 of 65,536 bytes go out, the next round sends the
        // remaining 25,536 from buf + 40,000.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return plat::Result<uint64_t>::failure(why("cannot write"));
            }
            done += w;
        }
        total += static_cast<uint64_t>(n);
    }
}

// Holds the state of one copyTree call: the recursion through folder and file adds to a single
// report. progress is a reference, so the caller's callback must outlive the copy.
struct Copier {
    CopyMode mode;
    const CopyProgress& progress;
    CopyReport report;

    plat::Result<void> file(int srcDir, int dstDir, const std::string& name, const Entry& e) {
        // Opened without following a link: a link put in the file's place meanwhile is refused here.
        Fd in(::openat(srcDir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // ELOOP is how O_NOFOLLOW reports a link; it leads to a skip below, while other errors end
        // the copy.
        if (in.fd < 0 && errno != ELOOP) return plat::Result<void>::failure(why("cannot read " + e.path));
        struct stat st {};
        // The type is checked on the descriptor that will be copied, so a later change of the name
        // cannot matter. An entry that is no longer a regular file is recorded under its new kind.
        if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            Entry changed = e;
            changed.kind = in.fd < 0 ? EntryKind::Symlink : EntryKind::Other;
            report.skipped.push_back(changed);
            return {};
        }
        if (mode == CopyMode::LinkOrCopy) {
            std::string self = "/proc/self/fd/" + std::to_string(in.fd);
            // Linking through /proc with AT_SYMLINK_FOLLOW links the file already open, whatever
            // its name now refers to. If this fails, for instance across file systems, the code
            // falls through to a copy. A linked file shares its contents with the source, so a
            // later write in place would show in both.
            if (::linkat(AT_FDCWD, self.c_str(), dstDir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                ++report.files;
                report.bytes += static_cast<uint64_t>(st.st_size);
                if (progress) progress(report.files);
                return {};
            }
        }
        // An existing name is an error and is not overwritten. A copy gets mode 0644 less the
        // umask, whereas a link keeps the source's mode.
        Fd out(::openat(dstDir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (out.fd < 0) return plat::Result<void>::failure(why("cannot create " + e.path));
        auto copied = copyBytes(in.fd, out.fd);
        if (!copied) return plat::Result<void>::failure(copied.error() + " (" + e.path + ")");
        // Brings out write errors that were still pending. EINVAL means that the file doesn't
        // support syncing, and is accepted.
        if (::fsync(out.fd) != 0 && errno != EINVAL) return plat::Result<void>::failure(why("cannot write " + e.path));
        ++report.files;
        report.bytes += *copied;
        if (progress) progress(report.files);
        return {};
    }

    // The first failure ends the whole copy and leaves what was already made in the destination,
    // so cleaning up is the caller's part.
    plat::Result<void> folder(int srcDir, int dstDir, const std::string& prefix, int depth) {
        auto list = names(srcDir);
        if (!list) return plat::Result<void>::failure(list.error() + (prefix.empty() ? "" : " (" + prefix + ")"));
        for (const std::string& name : *list) {
            struct stat st {};
            if (::fstatat(srcDir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            Entry e{join(prefix, name), kindOf(st.st_mode), {}, static_cast<uint64_t>(st.st_size)};
            if (e.kind == EntryKind::Symlink) e.linkTarget = linkTargetOf(srcDir, name);
            if (e.kind == EntryKind::File) {
                MV_TRY(file(srcDir, dstDir, name, e));
                continue;
            }
            // Unlike in walkFolder, a folder at the limit keeps its kind, so that runInstall can
            // say it was too deep.
            if (e.kind != EntryKind::Folder || depth >= kMaxDepth) {
                report.skipped.push_back(e);
                continue;
            }
            Fd sub(::openat(srcDir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.fd < 0) {
                report.skipped.push_back(e);
                continue;
            }
            // An existing folder is an error as well: trees are copied into fresh places, not
            // merged.
            if (::mkdirat(dstDir, name.c_str(), 0755) != 0)
                return plat::Result<void>::failure(why("cannot create " + e.path));
            Fd made(::openat(dstDir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (made.fd < 0) return plat::Result<void>::failure(why("cannot open " + e.path));
            ++report.folders;
            MV_TRY(folder(sub.fd, made.fd, e.path, depth + 1));
        }
        return {};
    }
};

}  // namespace

// Works on the text of the path and resolves no links. "/x/A.theme/" has an empty last component,
// so its parent "/x/A.theme" is taken; "/" stays as it is.
fs::path themeFolderPath(const fs::path& folder) {
    fs::path p = fs::absolute(folder).lexically_normal();
    if (!p.has_filename() && p != p.root_path()) p = p.parent_path();
    return p;
}

std::string themeNameOf(const fs::path& folder) { return themeFolderPath(folder).filename().string(); }

bool sitsInSecondThemeRoot(const fs::path& folder) {
    // "var/mobile/Library/Brisken", as the parent's last components.
    const std::string root = fs::path(std::string(morvane::kThemeRootSecond).substr(1)).parent_path().generic_string();
    const std::string parent = themeFolderPath(folder).parent_path().generic_string();
    // The match must begin at a component boundary: "/d/var/mobile/Library/Brisken" counts,
    // "/d/oldvar/mobile/Library/Brisken" doesn't. The size test comes first so that there is a
    // character before the match to look at.
    return parent.size() > root.size() && parent.compare(parent.size() - root.size(), root.size(), root) == 0 &&
           parent[parent.size() - root.size() - 1] == '/';
}

plat::Result<void> checkThemeName(const std::string& name) {
    const std::string quoted = "\"" + name + "\"";
    if (!morvane::engine::isThemeFolderName(ns::str(name)))
        return plat::Error{quoted + " is not a single path component"};
    std::string extension = ns::str(name)->pathExtension()->str();
    if (extension == morvane::kThemeExtension) return {};
    if (extension.empty()) return plat::Error{quoted + " has no extension; a theme folder's name ends in \".theme\""};
    // Only chooses a more helpful message: "A.Theme" is refused like "A.zip", but told about the
    // lower case.
    if (lower(extension) == morvane::kThemeExtension)
        return plat::Error{quoted + " ends in \"." + extension + "\"; the extension is \"theme\", in lower case"};
    return plat::Error{quoted + " ends in \"." + extension + "\", not \".theme\""};
}

// Fails only if the top folder cannot be opened; trouble further down just shortens the list. The
// top folder itself may be reached through a link.
plat::Result<std::vector<Entry>> walk(const fs::path& folder) {
    Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.fd < 0) return plat::Result<std::vector<Entry>>::failure(why("cannot open " + folder.string()));
    std::vector<Entry> out;
    walkFolder(root.fd, "", 0, out);
    return out;
}

// Both descriptors stay open and remain the caller's. The destination folder must exist, and on
// failure the partial report is dropped.
plat::Result<CopyReport> copyTree(int sourceFd, int destFd, CopyMode mode, const CopyProgress& progress) {
    Copier c{mode, progress, {}};
    MV_TRY(c.folder(sourceFd, destFd, "", 0));
    return c.report;
}

namespace {

// Far deeper than any copy makes; a tree past it is left as it is rather than
// walked without end.
constexpr int kMaxRemoveDepth = 256;

plat::Result<void> removeTreeAt(int parentFd, const std::string& name, int depth) {
    if (depth > kMaxRemoveDepth) return plat::Result<void>::failure("cannot remove " + name + ": too deep");
    struct stat st {};
    // A name that is already gone counts as removed, so a removal can be repeated after a partial
    // failure.
    if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? plat::Result<void>() : plat::Result<void>::failure(why("cannot remove " + name));
    if (S_ISDIR(st.st_mode)) {
        Fd dir(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.fd < 0) return plat::Result<void>::failure(why("cannot remove " + name));
        // The names are read in full before the first removal, so deleting doesn't disturb the
        // listing. The contents go first because AT_REMOVEDIR accepts only an empty folder.
        for (const std::string& n : MV_TRY(names(dir.fd))) MV_TRY(removeTreeAt(dir.fd, n, depth + 1));
        if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0)
            return plat::Result<void>::failure(why("cannot remove " + name));
        return {};
    }
    if (::unlinkat(parentFd, name.c_str(), 0) != 0) return plat::Result<void>::failure(why("cannot remove " + name));
    return {};
}

}  // namespace

plat::Result<void> removeTree(int parentFd, const std::string& name) { return removeTreeAt(parentFd, name, 0); }

}  // namespace simcli::theme
