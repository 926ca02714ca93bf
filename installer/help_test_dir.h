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
#include "tests/support/temp_dir.h"

namespace installer::testing_support {

class HelpTestDir : public ::testing::Test {
 protected:
  explicit HelpTestDir(bool mapDriveC) : mapDriveC_(mapDriveC) {}

  void SetUp() override {
    if (mapDriveC_) {
      platform::dos::SetDriveMap("C=" + dir_.string());
      ASSERT_TRUE(platform::dos::SetDrive(2).ok());
      ASSERT_TRUE(platform::dos::ChangeDir("\\").ok());
    }
  }

  void WriteHelp(std::string_view bytes) {
    std::ofstream(dir_ / "Install.HLP", std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  testsupport::TempDir tmp_;
  std::filesystem::path dir_ = tmp_.Path();

 private:
  bool mapDriveC_;
};

}  // namespace installer::testing_support
