// The text fuzz targets' kept inputs, run under the normal test build: every
// kept file of each kind is read, written again and read back.
#include <gtest/gtest.h>

#include "fuzz/kept_inputs.h"
#include "fuzz/text_fuzz.h"

namespace qel {
namespace {

TEST(TextFileCorpus, EveryKeptInput) {
  for (const memorydos::TextKind& kind : memorydos::TextKinds()) {
    const auto inputs = memorydos::KeptInputs("text_" + std::string(kind.name));
    EXPECT_FALSE(inputs.empty()) << kind.name;
    for (const memorydos::KeptInput& input : inputs) {
      EXPECT_TRUE(memorydos::TextOnce(kind, input.bytes.data(), input.bytes.size())) << input.path;
    }
  }
}

}  // namespace
}  // namespace qel
