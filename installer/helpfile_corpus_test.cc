// The help file fuzz target's kept inputs, run under the normal test build:
// every topic of each kept file laid out, and the help window driven over it.
#include <gtest/gtest.h>

#include "fuzz/helpfile_fuzz.h"
#include "fuzz/kept_inputs.h"

namespace installer {
namespace {

TEST(HelpFileCorpus, EveryKeptInput) {
  const auto inputs = memorydos::KeptInputs("helpfile");
  EXPECT_FALSE(inputs.empty());
  for (const memorydos::KeptInput& input : inputs) {
    EXPECT_TRUE(memorydos::HelpFileOnce(input.bytes.data(), input.bytes.size())) << input.path;
  }
}

}  // namespace
}  // namespace installer
