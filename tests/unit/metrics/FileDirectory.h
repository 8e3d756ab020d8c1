// SPDX-License-Identifier: MIT
#pragma once
// A directory of the running test's own, empty at its start and removed at
// its end, with the metrics file's path in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class FileDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        FDir = std::filesystem::temp_directory_path() /
               ("korvane-metrics-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(FDir);
        std::filesystem::create_directories(FDir);
        FPath = (FDir / "korvane.prom").string();
    }
    void TearDown() override { std::filesystem::remove_all(FDir); }

    static std::string Contents(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path FDir;
    std::string FPath;
};
