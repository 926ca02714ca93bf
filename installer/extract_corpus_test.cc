// The fuzz target's kept inputs, run under the normal test build: every
// file of the corpus and every crash the fuzzer once found goes through the
// whole extractor; and every cut and every one-byte change of a small
// archive in each method.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/extract_fuzz.h"
#include "installer/extract_test_util.h"
#include "installer/unzip_writer.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::Sample;
using zipwriter::Bytes;
using zipwriter::MakeEntry;

TEST(ExtractCorpus, EveryKeptInput) {
  int inputs = 0;
  for (const char* folder : {"fuzz/corpus/extract", "fuzz/crashes/extract"}) {
    if (!fs::is_directory(folder)) continue;
    for (const auto& file : fs::directory_iterator(folder)) {
      if (!file.is_regular_file()) continue;
      SCOPED_TRACE(file.path().string());
      Bytes data = ReadFile(file.path());
      EXPECT_TRUE(memorydos::ExtractOnce(data.data(), data.size(), false));
      EXPECT_TRUE(memorydos::ExtractOnce(data.data(), data.size(), true));
      ++inputs;
    }
  }
  EXPECT_GT(inputs, 0);
}

Bytes SmallArchive() {
  Bytes data = Sample(400, 3);
  zipwriter::Entry dir;
  dir.name = "SUB/NEW/";
  return zipwriter::Archive(
      {MakeEntry("S", 0, data), MakeEntry("SUB/H", 1, data), MakeEntry("R", 3, data, 5), dir,
       MakeEntry("I", 6, data, 0, {false, false}),
       MakeEntry("SUB/NEW/J", 6, data, 0, {true, true})},
      "comment");
}

TEST(ExtractCorpus, EveryCut) {
  Bytes archive = SmallArchive();
  for (size_t n = 0; n <= archive.size(); ++n) {
    ASSERT_TRUE(memorydos::ExtractOnce(archive.data(), n, n % 2 == 1)) << n;
  }
}

TEST(ExtractCorpus, EveryByteChanged) {
  Bytes archive = SmallArchive();
  for (size_t i = 0; i < archive.size(); ++i) {
    for (uint8_t mask : {0x01, 0xFF}) {
      Bytes changed = archive;
      changed[i] ^= mask;
      ASSERT_TRUE(memorydos::ExtractOnce(changed.data(), changed.size(), true)) << i;
    }
  }
}

}  // namespace
}  // namespace installer
