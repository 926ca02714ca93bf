// The kept inputs of a fuzz target, for the corpus tests of the normal test
// build: every file of fuzz/corpus/TARGET and fuzz/crashes/TARGET (inputs
// that once made the target fail, kept once fixed). Tests run from the
// project root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace memorydos {

struct KeptInput {
  std::string path;
  std::vector<uint8_t> bytes;
};

inline std::vector<KeptInput> KeptInputs(const std::string& target) {
  namespace fs = std::filesystem;
  std::vector<KeptInput> inputs;
  for (const std::string& folder : {"fuzz/corpus/" + target, "fuzz/crashes/" + target}) {
    if (!fs::is_directory(folder)) continue;
    for (const auto& file : fs::directory_iterator(folder)) {
      if (!file.is_regular_file()) continue;
      std::ifstream in(file.path(), std::ios::binary);
      inputs.push_back({file.path().string(),
                        {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}});
    }
  }
  return inputs;
}

}  // namespace memorydos
