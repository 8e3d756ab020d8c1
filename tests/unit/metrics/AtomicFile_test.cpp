// SPDX-License-Identifier: MIT
// The metrics file's replacement: a reader holding the old file keeps it
// whole, the new one appears in one step, and nothing but the file remains.
#include "FileDirectory.h"
#include "platform/AtomicFile.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class AtomicFile : public FileDirectory {
protected:
    static void Write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(FDir)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(AtomicFile, ReplacesTheFileNeverRewritingItInPlace) {
    platform::ReplaceFileContents(FPath, "first\n");
    EXPECT_EQ(Contents(FPath), "first\n");
    // A second name for the old file sees what a reader that opened it sees:
    // an in-place rewrite would change it, a replacement leaves it whole.
    fs::create_hard_link(FPath, FDir / "reader");
    platform::ReplaceFileContents(FPath, std::string(100000, 'x'));
    EXPECT_EQ(Contents(FDir / "reader"), "first\n");
    EXPECT_EQ(Contents(FPath), std::string(100000, 'x'));
    EXPECT_EQ(Names(), (std::vector<std::string>{"korvane.prom", "reader"}));
}

TEST_F(AtomicFile, AStaleTemporaryFileIsTakenOver) {
    Write(FPath + ".tmp", "left by a crash");
    platform::ReplaceFileContents(FPath, "new\n");
    EXPECT_EQ(Contents(FPath), "new\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"korvane.prom"});
}

TEST_F(AtomicFile, FailuresRaiseAndLeaveNothingBehind) {
    EXPECT_THROW(platform::ReplaceFileContents((FDir / "missing" / "korvane.prom").string(), "x"), EInOutError);
    fs::create_directory(FPath);
    EXPECT_THROW(platform::ReplaceFileContents(FPath, "x"), EInOutError);
    EXPECT_TRUE(fs::is_directory(FPath));
    EXPECT_EQ(Names(), std::vector<std::string>{"korvane.prom"});
}

TEST_F(AtomicFile, ASymbolicLinkIsRefusedAndItsTargetLeftAlone) {
    const fs::path target = FDir / "elsewhere";
    Write(target, "precious");
    std::error_code error;
    fs::create_symlink(target, FPath, error);
    if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
    EXPECT_THROW(platform::ReplaceFileContents(FPath, "x"), EInOutError);
    EXPECT_EQ(Contents(target), "precious");
    EXPECT_TRUE(fs::is_symlink(FPath));
}

}  // namespace
