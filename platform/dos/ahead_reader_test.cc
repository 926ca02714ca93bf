// Reads done ahead on the reader's thread: the bytes asked for, in any
// number and order, what a file short of them gives, and the files it
// refuses.
#include "platform/dos/ahead_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos/fault.h"
#include "platform/dos/test_util.h"

namespace platform::dos {
namespace {

using testing::TempDir;
using testing::WriteHostFile;

// Makes text whose every piece names itself, so that a read from the wrong place shows.
// Numbered(3, 4) gives "0aaa1bbb2ccc". The length must hold the digits of the highest number, as
// resize would cut them off.
std::string Numbered(int pieces, int length) {
  std::string s;
  for (int i = 0; i < pieces; ++i) {
    std::string piece = std::to_string(i);
    piece.resize(static_cast<size_t>(length), static_cast<char>('a' + i % 26));
    s += piece;
  }
  return s;
}

TEST(AheadReader, ReadsEveryPieceAskedForFromSeveralFiles) {
  TempDir dir;
  const std::string a = Numbered(3000, 16), b = Numbered(500, 64);
  WriteHostFile(dir / "A.DAT", a);
  WriteHostFile(dir / "B.DAT", b);
  const Result ha = Open(dir / "A.DAT", kAccessRead);
  const Result hb = Open(dir / "B.DAT", kAccessReadWrite);
  ASSERT_TRUE(ha.ok() && hb.ok());
  {
    // The inner block ends the reader, and with it its thread, before the handles are closed.
    AheadReader reader;
    const int sa = reader.AddSource(static_cast<Handle>(ha.value));
    const int sb = reader.AddSource(static_cast<Handle>(hb.value));
    ASSERT_GE(sa, 0);
    ASSERT_GE(sb, 0);
    // More pieces than the queue holds, waited for in turns, scattered.
    const int n = 3 * static_cast<int>(AheadReader::kQueueLength);
    // Both vectors get their full size before the first request: the reader's thread writes
    // through pointers into them, and growing them later would move the elements away.
    std::vector<std::string> got(static_cast<size_t>(n), std::string(64, '\0'));
    // -2 is a value no read stores (a failure gives -1, the rest 0 or more), so a request that
    // never ran is noticed.
    std::vector<int32_t> results(static_cast<size_t>(n), -2);
    std::vector<uint64_t> tickets;
    for (int i = 0; i < n; ++i) {
      const bool fromA = i % 3 != 0;
      // The multiplier shares no factor with 3000 or 500, which scatters the pieces: i = 1 reads
      // piece 1919 of A.DAT at offset 30704, i = 3 piece 257 of B.DAT at offset 16448.
      const int piece = (i * 7919) % (fromA ? 3000 : 500);
      // No ticket is awaited before all 1536 requests are in, so Ask has to wait for room by
      // itself whenever the queue is full.
      tickets.push_back(reader.Ask(fromA ? sa : sb, piece * (fromA ? 16 : 64), got[i].data(),
                                   fromA ? 16 : 64, &results[i]));
    }
    for (int i = 0; i < n; ++i) {
      reader.Await(tickets[static_cast<size_t>(i)]);
      const bool fromA = i % 3 != 0;
      const int length = fromA ? 16 : 64;
      const int piece = (i * 7919) % (fromA ? 3000 : 500);
      ASSERT_EQ(results[i], length);
      EXPECT_EQ(
          got[i].substr(0, static_cast<size_t>(length)),
          (fromA ? a : b).substr(static_cast<size_t>(piece * length), static_cast<size_t>(length)));
    }
  }
  Close(static_cast<Handle>(ha.value));
  Close(static_cast<Handle>(hb.value));
}

TEST(AheadReader, GivesWhatTheFileHasAndOutlivesTheHandle) {
  TempDir dir;
  WriteHostFile(dir / "S.DAT", "0123456789");
  const Result h = Open(dir / "S.DAT", kAccessRead);
  ASSERT_TRUE(h.ok());
  AheadReader reader;
  const int s = reader.AddSource(static_cast<Handle>(h.value));
  ASSERT_GE(s, 0);
  // Closed before the first request, so the reads below can only work through the reader's own
  // descriptor.
  Close(static_cast<Handle>(h.value));
  char buffer[16] = {};
  int32_t shortResult = -2, pastEnd = -2;
  // Six bytes into a ten-byte file leaves four: the first pread gives 4, the next gives 0 and ends
  // the loop, and the result is 4 of the 8 asked for.
  reader.Ask(s, 6, buffer, 8, &shortResult);
  // Waiting for the second ticket covers the first read too. A start past the end of the file is
  // no failure: it gives 0, not -1.
  reader.Await(reader.Ask(s, 100, buffer + 8, 4, &pastEnd));
  EXPECT_EQ(shortResult, 4);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_EQ(pastEnd, 0);
}

TEST(AheadReader, RefusesWhatItMustNotRead) {
  TempDir dir;
  WriteHostFile(dir / "W.DAT", "x");
  const Result writeOnly = Open(dir / "W.DAT", kAccessWrite);
  const Result readable = Open(dir / "W.DAT", kAccessRead);
  const Result device = Open("NUL", kAccessRead);
  ASSERT_TRUE(writeOnly.ok() && readable.ok() && device.ok());
  AheadReader reader;
  EXPECT_EQ(reader.AddSource(static_cast<Handle>(writeOnly.value)), -1);
  EXPECT_EQ(reader.AddSource(static_cast<Handle>(device.value)), -1);
  EXPECT_EQ(reader.AddSource(kNoHandle), -1);
  {
    // A test's call routine must see every read: nothing is read behind it.
    FaultInjector faults;
    EXPECT_EQ(reader.AddSource(static_cast<Handle>(readable.value)), -1);
  }
  // The handle refused a moment ago is taken once the injector is gone, and gets number 0: the
  // refusals used up no numbers.
  EXPECT_EQ(reader.AddSource(static_cast<Handle>(readable.value)), 0);
  for (const Result& r : {writeOnly, readable, device}) Close(static_cast<Handle>(r.value));
}

}  // namespace
}  // namespace platform::dos
