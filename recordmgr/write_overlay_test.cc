// The write overlay against a model of the file: random writes, cuts and
// reads through two handles see one file (blocks held packed or as they
// are, in memory or in the overflow files), and the file itself never
// changes.
#include "recordmgr/write_overlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "platform/dos/dos.h"
#include "tests/support/temp_dir.h"

namespace {

namespace dos = platform::dos;

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// With the memory budget of a run, and with one of a few blocks, so that
// blocks go to the overflow files and come back.
class WriteOverlayTest : public ::testing::TestWithParam<int64_t> {};

TEST_P(WriteOverlayTest, ReadsSeeWritesAcrossHandlesAndTheFileStaysAsItWas) {
  testsupport::TempDir dir;
  const std::string path = dir.Path() + "/TABLE.DAT";
  std::string model(30000, '\0');
  for (size_t i = 0; i < model.size(); ++i) model[i] = static_cast<char>('A' + i % 26);
  std::ofstream(path, std::ios::binary) << model;
  const std::string original = model;

  {
    recordmgr::WriteOverlay overlay(GetParam());
    const dos::Result a = dos::Open(path, dos::kAccessReadWrite);
    const dos::Result b = dos::Open(path, dos::kAccessRead);
    ASSERT_TRUE(a.ok() && b.ok());
    const auto ha = static_cast<dos::Handle>(a.value), hb = static_cast<dos::Handle>(b.value);
    std::mt19937 random(7);
    for (int step = 0; step < 600; ++step) {
      const int64_t at = std::uniform_int_distribution<int64_t>(0, 42000)(random);
      const uint32_t count = std::uniform_int_distribution<uint32_t>(0, 20000)(random);
      switch (random() % 4) {
        case 0: {  // a write, across blocks and past the end
          // Runs of spaces and zeros between letters, as in records, so
          // that blocks written whole are held packed.
          std::string bytes(count == 0 ? 1 : count, '\0');
          for (size_t i = 0; i < bytes.size(); ++i) {
            const size_t run = (i + static_cast<size_t>(step)) / 24 % 4;
            bytes[i] = run == 0 ? ' ' : run == 1 ? '\0' : static_cast<char>('a' + step % 26);
          }
          ASSERT_TRUE(dos::WriteAt(ha, at, bytes.data(), static_cast<uint32_t>(bytes.size())).ok());
          if (model.size() < at + bytes.size()) model.resize(at + bytes.size(), '\0');
          model.replace(static_cast<size_t>(at), bytes.size(), bytes);
          break;
        }
        case 1:  // a write of nothing sets the end
          if (at > 36000) break;
          ASSERT_TRUE(dos::WriteAt(ha, at, nullptr, 0).ok());
          model.resize(static_cast<size_t>(at), '\0');
          break;
        default: {  // a read through either handle, as far as the file goes
          std::string got(count, '?');
          const dos::Result r = dos::ReadAt(step % 2 ? ha : hb, at, got.data(), count);
          ASSERT_TRUE(r.ok());
          const size_t expected =
              at >= static_cast<int64_t>(model.size())
                  ? 0
                  : std::min<size_t>(count, model.size() - static_cast<size_t>(at));
          ASSERT_EQ(r.value, static_cast<int64_t>(expected)) << "step " << step;
          if (expected > 0) {
            EXPECT_EQ(got.substr(0, expected), model.substr(static_cast<size_t>(at), expected))
                << "step " << step;
          }
        }
      }
      const dos::Result end = dos::Seek(hb, 0, dos::kSeekEnd);
      ASSERT_EQ(end.value, static_cast<int64_t>(model.size())) << "step " << step;
    }
    EXPECT_GT(overlay.BytesHeld(), 0);
    EXPECT_LE(overlay.BytesHeld(), std::max<int64_t>(GetParam(), 64 * 1024));
    dos::Close(ha);
    dos::Close(hb);
    EXPECT_EQ(ReadHostFile(path), original);
  }
  // Gone with the overlay: the file is read as it is.
  const dos::Result c = dos::Open(path, dos::kAccessRead);
  ASSERT_TRUE(c.ok());
  std::string got(original.size(), '?');
  EXPECT_EQ(dos::ReadAt(static_cast<dos::Handle>(c.value), 0, got.data(),
                        static_cast<uint32_t>(got.size()))
                .value,
            static_cast<int64_t>(original.size()));
  EXPECT_EQ(got, original);
  dos::Close(static_cast<dos::Handle>(c.value));
}

INSTANTIATE_TEST_SUITE_P(Budgets, WriteOverlayTest,
                         ::testing::Values(recordmgr::WriteOverlay::kMemoryBudget, 8 * 1024));

}  // namespace
