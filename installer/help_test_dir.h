// Test support for the help file tests: a fresh directory per test, removed
// afterwards, optionally mapped as drive C: (where the installer looks for
// its help file), and a way to put a help file there.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/dos/dos.h"

namespace installer::testing_support {

class HelpTestDir : public ::testing::Test {
 protected:
  HelpTestDir(std::string prefix, bool mapDriveC)
      : prefix_(std::move(prefix)), mapDriveC_(mapDriveC) {}

  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           (prefix_ + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    if (mapDriveC_) {
      platform::dos::SetDriveMap("C=" + dir_.string());
      ASSERT_TRUE(platform::dos::SetDrive(2).ok());
      ASSERT_TRUE(platform::dos::ChangeDir("\\").ok());
    }
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void WriteHelp(std::string_view bytes) {
    std::ofstream(dir_ / "Install.HLP", std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  std::filesystem::path dir_;

 private:
  std::string prefix_;
  bool mapDriveC_;
};

}  // namespace installer::testing_support
