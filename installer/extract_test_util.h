// Helpers of the extractor's tests: a temporary directory, whole-file reads
// and writes, sample contents, and one call that extracts and returns the
// progress text.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "installer/extract.h"
#include "installer/unzip_writer.h"
#include "tests/support/temp_dir.h"

namespace installer::testing {

using zipwriter::Bytes;

using testsupport::TempDir;

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), data.size());
}

// Text with repeats and runs of binary bytes (144 among them), like the
// files of the package.
inline Bytes Sample(size_t size, unsigned seed) {
  static const char* const kWords[] = {"patient ", "visit ",     "urology ", "the ",     "and ",
                                       "chart ",   "record\r\n", "12345 ",   "\x90\x90 "};
  std::mt19937 random(seed);
  Bytes b;
  while (b.size() < size) {
    if (random() % 5 == 0) {
      for (int k = 0; k < 20; ++k) b.push_back(static_cast<uint8_t>(random()));
    } else {
      for (const char* w = kWords[random() % 9]; *w; ++w) b.push_back(static_cast<uint8_t>(*w));
    }
  }
  b.resize(size);
  return b;
}

struct Run {
  ExtractStatus status;
  std::string text;
};

inline Run ExtractToText(const std::string& archive, const std::string& target,
                         bool makeDirs = false) {
  TextProgress progress;
  ExtractOptions options;
  options.makeDirs = makeDirs;
  ExtractStatus status = Extract(archive, target, progress, options);
  return {status, progress.Text()};
}

}  // namespace installer::testing
