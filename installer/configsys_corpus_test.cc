// The CONFIG.SYS fuzz target's kept inputs, run under the normal test build.
#include <gtest/gtest.h>

#include "fuzz/configsys_fuzz.h"
#include "fuzz/kept_inputs.h"

namespace installer {
namespace {

TEST(ConfigSysCorpus, EveryKeptInput) {
  const auto inputs = memorydos::KeptInputs("configsys");
  EXPECT_FALSE(inputs.empty());
  for (const memorydos::KeptInput& input : inputs) {
    EXPECT_TRUE(memorydos::ConfigSysOnce(input.bytes.data(), input.bytes.size())) << input.path;
  }
}

}  // namespace
}  // namespace installer
