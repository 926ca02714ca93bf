// A fixture for tests that run qel and the data tools on a data directory of
// their own: the programs found in the build, a temporary work directory,
// and the data directory's place in it (made by the test).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/e2e/tmux_session.h"

namespace e2e {

class QelDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qel_ = BuildPath("exchanger/qel");
    newpractice_ = BuildPath("tools/newpractice");
    rmtool_ = BuildPath("tools/rmtool");
    for (const std::string& p : {qel_, newpractice_, rmtool_})
      ASSERT_EQ(access(p.c_str(), X_OK), 0) << "build it first: " << p;
    char pattern[] = "/tmp/qel_data_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    work_ = pattern;
    data_ = work_ + "/data";
  }
  void TearDown() override {
    if (!work_.empty()) std::filesystem::remove_all(work_);
  }

  std::string qel_, newpractice_, rmtool_;
  std::string work_, data_;
};

}  // namespace e2e
