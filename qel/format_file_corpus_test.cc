// The format fuzz target's kept inputs, run under the normal test build.
#include <gtest/gtest.h>

#include "fuzz/format_fuzz.h"
#include "fuzz/kept_inputs.h"

namespace qel {
namespace {

TEST(FormatFileCorpus, EveryKeptInput) {
  const auto inputs = memorydos::KeptInputs("format");
  EXPECT_FALSE(inputs.empty());
  for (const memorydos::KeptInput& input : inputs) {
    EXPECT_TRUE(memorydos::FormatOnce(input.bytes.data(), input.bytes.size())) << input.path;
  }
}

}  // namespace
}  // namespace qel
