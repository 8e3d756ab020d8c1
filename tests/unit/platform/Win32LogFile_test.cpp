// SPDX-License-Identifier: MIT
// The Win32 log file: shared for reading only while open, continued at its
// end with an old end-of-file mark cut off, failures named by the system's
// error.
#include "platform/Exception.h"
#include "platform/LogFile.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

class Win32LogFile : public ::testing::Test {
protected:
    void SetUp() override {
        FDir = std::filesystem::temp_directory_path() /
               ("korvane-log-" + std::to_string(GetCurrentProcessId()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(FDir);
        std::filesystem::create_directories(FDir);
        FPath = (FDir / "Korvane20240131.LOG").string();
    }
    void TearDown() override { std::filesystem::remove_all(FDir); }

    std::string Contents() const {
        std::ifstream in(FPath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    HANDLE OpenOther(DWORD access) const {
        return CreateFileA(FPath.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    std::filesystem::path FDir;
    std::string FPath;
};

TEST_F(Win32LogFile, OthersMayReadButNotWriteOrDelete) {
    TLogFile log;
    log.Open(FPath);
    log.Write("line\r\n");
    HANDLE reader = OpenOther(GENERIC_READ);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    CloseHandle(reader);
    EXPECT_EQ(OpenOther(GENERIC_WRITE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(DeleteFileA(FPath.c_str()));
    // A second log on the same file is refused the same way.
    TLogFile second;
    try {
        second.Open(FPath);
        FAIL() << "no exception";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), "File access denied");
    }
    // Every line is in the file as soon as Write returns.
    EXPECT_EQ(Contents(), "line\r\n");
    log.Close();
    EXPECT_FALSE(log.IsOpen());
}

TEST_F(Win32LogFile, ContinuesAtTheEndAndCutsAnEndOfFileMark) {
    const std::string early = "old\x1A" + std::string(200, 'a');  // a mark outside the last 128 bytes stays
    {
        std::ofstream out(FPath, std::ios::binary);
        out << early << "tail\x1Agarbage";
    }
    TLogFile log;
    log.Open(FPath);
    log.Write("new\r\n");
    log.Close();
    EXPECT_EQ(Contents(), early + "tailnew\r\n");
}

TEST_F(Win32LogFile, FailuresNameTheirCause) {
    TLogFile log;
    try {
        log.Open((FDir / "missing" / "Korvane20240131.LOG").string());
        FAIL() << "no exception";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), "File not found");
        EXPECT_EQ(e.ErrorCode, ERROR_PATH_NOT_FOUND);
    }
    EXPECT_THROW(log.Write("x"), EInOutError);
    log.Close();  // not open: nothing happens
}

}  // namespace
