// A file written for the user: whole or not at all, never through a link, and
// nothing left beside it by a writer that is gone.
#include <simout/OutputFile.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

// Exercises writing to a target path by two routes: writeOutput in one call, and OutputFile, which
// is created, filled through its handle or through its path, then committed or dropped. Each test
// works in a temporary folder of its own. It checks the content of the files and also the folder's
// sorted listing, so a stray temporary fails a test just as a wrong byte does.
struct Folder {
    fs::path path;
    Folder() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("mv-output-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~Folder() {
        std::error_code ec;
        // The error_code form does not throw on a failed removal, which would end the program if
        // it left this destructor.
        fs::remove_all(path, ec);
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
        // A directory iterator gives no fixed order, so the names are sorted before they are
        // compared with a literal list.
        std::sort(out.begin(), out.end());
        return out;
    }
};

std::string contentOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The span borrows the string's bytes. A temporary made from "new" lives to the end of the full
// expression, so use the result inside the same call and never store it.
std::span<const uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(OutputFile, ALinkAtTheTargetIsReplacedNeverFollowed) {
    Folder f;
    std::ofstream(f.path / "victim") << "keep";
    fs::create_symlink(f.path / "victim", f.path / "out.png");
    ASSERT_TRUE(simout::writeOutput(f.path / "out.png", bytesOf("new")).ok());
    EXPECT_FALSE(fs::is_symlink(f.path / "out.png"));
    EXPECT_EQ(contentOf(f.path / "out.png"), "new");
    EXPECT_EQ(contentOf(f.path / "victim"), "keep");
    EXPECT_EQ(f.entries(), (std::vector<std::string>{"out.png", "victim"}));
}

TEST(OutputFile, TheTargetTakesOnlyAWholeFile) {
    Folder f;
    std::ofstream(f.path / "out.gif") << "old";
    {
        auto file = simout::OutputFile::create(f.path / "out.gif");
        ASSERT_TRUE(file.ok()) << file.error();
        ASSERT_TRUE(file->write("half", 4).ok());
        EXPECT_EQ(contentOf(f.path / "out.gif"), "old");
        // Written by path, as a drawing library does.
        std::ofstream(file->writingPath(), std::ios::binary | std::ios::app) << " more";
    }
    // Dropped before its commit: the old file stays, no temporary is left.
    EXPECT_EQ(contentOf(f.path / "out.gif"), "old");
    EXPECT_EQ(f.entries(), std::vector<std::string>{"out.gif"});
    auto file = simout::OutputFile::create(f.path / "out.gif");
    ASSERT_TRUE(file.ok());
    // Opened without append, this stream replaces whatever the path held, so the commit has to
    // publish what is on disk and not what passed through write().
    std::ofstream(file->writingPath(), std::ios::binary) << "by path";
    ASSERT_TRUE(file->commit().ok());
    EXPECT_EQ(contentOf(f.path / "out.gif"), "by path");
    EXPECT_FALSE(file->commit().ok()) << "a second commit";
    EXPECT_FALSE(file->write("x", 1).ok()) << "a write after the commit";
}

TEST(OutputFile, RefusesWhatCannotBeWritten) {
    Folder f;
    // The inner folder makes a-folder non-empty, and finding it afterwards shows that the refusal
    // removed nothing.
    fs::create_directories(f.path / "a-folder/inside");
    for (const fs::path& target : {f.path / "no-such-folder/out.png", f.path / "a-folder"}) {
        EXPECT_FALSE(simout::writeOutput(target, bytesOf("x")).ok()) << target;
    }
    EXPECT_TRUE(fs::is_directory(f.path / "a-folder/inside"));
    EXPECT_EQ(f.entries(), std::vector<std::string>{"a-folder"});
}

TEST(OutputFile, TheNextWriterRemovesWhatAKilledOneLeft) {
    Folder f;
    pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    // _Exit leaves the child without running exit handlers or flushing the stdio buffers it copied
    // from the test program.
    if (gone == 0) std::_Exit(0);
    // An exited child keeps its process id until it is waited for, so without this wait the id
    // would still look like a running process.
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string left = ".out.png.partial-" + std::to_string(gone) + "-0123456789abcdef";
    // The parent of the test program stands for a writer still at work, so its temporary must
    // stay. The third name has a dead writer but belongs to another target, so it stays too.
    const std::string running = ".out.png.partial-" + std::to_string(::getppid()) + "-0123456789abcdef";
    const std::string other = ".other.png.partial-" + std::to_string(gone) + "-0123456789abcdef";
    for (const std::string& n : {left, running, other}) std::ofstream(f.path / n) << "half";
    ASSERT_TRUE(simout::writeOutput(f.path / "out.png", bytesOf("new")).ok());
    std::vector<std::string> expected{running, other, "out.png"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(f.entries(), expected);
}

}  // namespace
