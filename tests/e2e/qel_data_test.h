// A fixture for tests that run qel and the data tools on a data directory of
// their own: the programs found in the build, a temporary work directory,
// and the data directory's place in it (made by the test).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/tmux_session.h"
#include "tests/support/temp_dir.h"

namespace e2e {

// Chart number, family name, given name, visit date, first diagnosis code,
// the first lab value: their places in the field list of a directory made
// by newpractice.
inline const std::vector<uint16_t> kVisitFormat = {1, 3, 4, 29, 113, 135};

// Each part is in the output, in this order.
inline void ExpectSaidInOrder(const std::string& out, const std::vector<std::string>& parts) {
  size_t at = 0;
  for (const std::string& part : parts) {
    at = out.find(part, at);
    EXPECT_NE(at, std::string::npos) << "\"" << part << "\" not in:\n" << out;
    if (at == std::string::npos) break;
  }
}

// The output without the account's line on the undo data an import kept,
// whose size varies with the run.
inline std::string WithoutUndoLine(std::string out) {
  const size_t at = out.find("\nUndo data kept: ");
  if (at != std::string::npos) out.erase(at, out.find('\n', at + 1) - at);
  return out;
}

class QelDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qel_ = BuildPath("qel/qel");
    newpractice_ = BuildPath("tools/newpractice");
    rmtool_ = BuildPath("tools/rmtool");
    for (const std::string& p : {qel_, newpractice_, rmtool_})
      ASSERT_EQ(access(p.c_str(), X_OK), 0) << "build it first: " << p;
  }

  std::string qel_, newpractice_, rmtool_;
  testsupport::TempDir tmp_;
  std::string work_ = tmp_.Path(), data_ = work_ + "/data";
};

}  // namespace e2e
