// Reads through a file's mapping: the bytes as the file holds them, changes
// written through a handle seen at once, a file cut short underneath (a bus
// error caught, not the end of the process), and the files refused.
#include "platform/dos/read_mapping.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/dos/fault.h"
#include "platform/dos/test_util.h"

namespace platform::dos {
namespace {

using testing::TempDir;
using testing::WriteHostFile;

std::string Records(int count, int length) {
  std::string s;
  for (int i = 0; i < count; ++i) {
    std::string record = std::to_string(i) + ":";
    record.resize(static_cast<size_t>(length), static_cast<char>('a' + i % 26));
    s += record;
  }
  return s;
}

TEST(ReadMapping, CopiesTheRecordsAsTheFileHoldsThemAndSeesChangesWritten) {
  TempDir dir;
  const int length = 1536, count = 700;  // pieces across page boundaries
  std::string bytes = Records(count, length);
  WriteHostFile(dir / "V.DAT", bytes);
  const Result h = Open(dir / "V.DAT", kAccessReadWrite);
  ASSERT_TRUE(h.ok());
  const Handle handle = static_cast<Handle>(h.value);
  ReadMapping mapping;
  ASSERT_TRUE(mapping.Map(handle, true));
  EXPECT_EQ(mapping.Size(), static_cast<int64_t>(bytes.size()));
  std::vector<char> got(length);
  for (int i = 0; i < count; ++i) {
    const int record = (i * 379) % count;  // scattered, as a walk in key order
    ASSERT_TRUE(mapping.Copy(int64_t{record} * length, got.data(), got.size()));
    ASSERT_EQ(std::string(got.begin(), got.end()),
              bytes.substr(static_cast<size_t>(record) * length, length));
  }
  // A change written through a handle (another station's, say) is what the
  // next copy gives.
  ASSERT_TRUE(Seek(handle, 5 * length, kSeekStart).ok());
  ASSERT_TRUE(Write(handle, "CHANGED", 7).ok());
  ASSERT_TRUE(mapping.Copy(5 * length, got.data(), 7));
  EXPECT_EQ(std::string(got.data(), 7), "CHANGED");
  // Nothing beyond the size mapped, the last byte included.
  EXPECT_TRUE(mapping.Copy(mapping.Size() - 1, got.data(), 1));
  EXPECT_FALSE(mapping.Copy(mapping.Size() - 1, got.data(), 2));
  EXPECT_FALSE(mapping.Copy(-1, got.data(), 1));
  Close(handle);
}

TEST(ReadMapping, AFileCutShortUnderneathFailsTheCopyAndGivesTheMappingUp) {
  TempDir dir;
  const std::string bytes = Records(64, 512);  // 32 KiB: eight pages
  WriteHostFile(dir / "C.DAT", bytes);
  const Result h = Open(dir / "C.DAT", kAccessRead);
  ASSERT_TRUE(h.ok());
  ReadMapping mapping;
  // Not brought in whole: the pages beyond the cut were never mapped.
  ASSERT_TRUE(mapping.Map(static_cast<Handle>(h.value), false));
  ASSERT_EQ(truncate((dir / "C.DAT").c_str(), 4096), 0);
  std::vector<char> got(512);
  ASSERT_TRUE(mapping.Copy(0, got.data(), got.size()));
  EXPECT_EQ(std::string(got.begin(), got.end()), bytes.substr(0, 512));
  // Within the size mapped, beyond the file's end now: the host has no page
  // to give, and the copy says so instead of stopping the process.
  EXPECT_FALSE(mapping.Copy(20 * 512, got.data(), got.size()));
  EXPECT_FALSE(mapping.Mapped());
  EXPECT_FALSE(mapping.Copy(0, got.data(), got.size()));
  // Mapped again, it is as large as the file is now.
  ASSERT_TRUE(mapping.Map(static_cast<Handle>(h.value), true));
  EXPECT_EQ(mapping.Size(), 4096);
  Close(static_cast<Handle>(h.value));
}

TEST(ReadMapping, RefusesWhatItMustNotMap) {
  TempDir dir;
  WriteHostFile(dir / "W.DAT", "x");
  WriteHostFile(dir / "E.DAT", "");
  const Result writeOnly = Open(dir / "W.DAT", kAccessWrite);
  const Result readable = Open(dir / "W.DAT", kAccessRead);
  const Result empty = Open(dir / "E.DAT", kAccessRead);
  const Result device = Open("NUL", kAccessRead);
  ASSERT_TRUE(writeOnly.ok() && readable.ok() && empty.ok() && device.ok());
  ReadMapping mapping;
  for (const Result& r : {writeOnly, empty, device})
    EXPECT_FALSE(mapping.Map(static_cast<Handle>(r.value), true));
  EXPECT_FALSE(mapping.Map(kNoHandle, true));
  {
    // A test's call routine must see every read: nothing is read past it.
    FaultInjector faults;
    EXPECT_FALSE(mapping.Map(static_cast<Handle>(readable.value), true));
  }
  EXPECT_TRUE(mapping.Map(static_cast<Handle>(readable.value), true));
  for (const Result& r : {writeOnly, readable, empty, device}) Close(static_cast<Handle>(r.value));
}

}  // namespace
}  // namespace platform::dos
