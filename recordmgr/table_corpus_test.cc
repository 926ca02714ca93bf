// The table fuzz target's kept inputs, run under the normal test build: each
// kept table goes through the check, the engine and the rebuild.
#include <gtest/gtest.h>

#include "fuzz/kept_inputs.h"
#include "fuzz/table_fuzz.h"

namespace recordmgr {
namespace {

TEST(TableCorpus, EveryKeptInput) {
  const auto inputs = memorydos::KeptInputs("table");
  EXPECT_FALSE(inputs.empty());
  for (const memorydos::KeptInput& input : inputs) {
    EXPECT_TRUE(tablefuzz::TableOnce(input.bytes.data(), input.bytes.size())) << input.path;
  }
}

}  // namespace
}  // namespace recordmgr
