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

// Each piece is its number in decimal, filled to `length` with a letter that changes from piece to
// piece, so bytes read from a wrong place show up in the comparison. Piece 27 at length 16 is "27"
// and fourteen 'b's, and starts at byte 432.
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
  // Opened for reading and writing, where A is read only: a source needs read access, and more
  // does no harm.
  const Result hb = Open(dir / "B.DAT", kAccessReadWrite);
  ASSERT_TRUE(ha.ok() && hb.ok());
  {
    AheadReader reader;
    const int sa = reader.AddSource(static_cast<Handle>(ha.value));
    const int sb = reader.AddSource(static_cast<Handle>(hb.value));
    ASSERT_GE(sa, 0);
    ASSERT_GE(sb, 0);
    // More pieces than the queue holds, collected in turns, scattered.
    const int n = 3 * static_cast<int>(AheadReader::kQueueLength);
    // Request i alone decides its file, piece and length, so the collecting loops work the
    // expected bytes out again instead of keeping them. Request 1 reads piece 1919 of A at byte
    // 30704; request 3 reads piece 257 of B at byte 16448. Every piece lies wholly inside its
    // file, so a full count is due each time.
    auto place = [&](int i, int& piece, int& length) {
      const bool fromA = i % 3 != 0;
      length = fromA ? 16 : 64;
      piece = (i * 7919) % (fromA ? 3000 : 500);
      return fromA;
    };
    std::vector<uint64_t> tickets;
    int collected = 0;
    for (int i = 0; i < n; ++i) {
      int piece = 0, length = 0;
      const bool fromA = place(i, piece, length);
      tickets.push_back(reader.Ask(fromA ? sa : sb, piece * length,
                                   std::vector<uint8_t>(static_cast<size_t>(length))));
      // Half a queue behind: every slot is in use while the other half is read.
      if (i - collected < static_cast<int>(AheadReader::kQueueLength) / 2) continue;
      // From i = 512 on this collects one read for each one asked, oldest first. No ticket gets as
      // old as kQueueLength requests, when its slot would be reused and Collect would return -1.
      for (; collected <= i - static_cast<int>(AheadReader::kQueueLength) / 2; ++collected) {
        int cp = 0, cl = 0;
        const bool ca = place(collected, cp, cl);
        std::vector<uint8_t> got;
        ASSERT_EQ(reader.Collect(tickets[static_cast<size_t>(collected)], got), cl);
        EXPECT_EQ(std::string(got.begin(), got.end()),
                  (ca ? a : b).substr(static_cast<size_t>(cp * cl), static_cast<size_t>(cl)));
      }
    }
    // The last 512 reads are still out when the asking ends.
    for (; collected < n; ++collected) {
      int cp = 0, cl = 0;
      const bool ca = place(collected, cp, cl);
      std::vector<uint8_t> got;
      ASSERT_EQ(reader.Collect(tickets[static_cast<size_t>(collected)], got), cl);
      EXPECT_EQ(std::string(got.begin(), got.end()),
                (ca ? a : b).substr(static_cast<size_t>(cp * cl), static_cast<size_t>(cl)));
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
  // Closed before anything is asked, so both reads below must go through the reader's own
  // descriptor.
  Close(static_cast<Handle>(h.value));
  const uint64_t shortRead = reader.Ask(s, 6, std::vector<uint8_t>(8));
  const uint64_t pastEnd = reader.Ask(s, 100, std::vector<uint8_t>(4));
  std::vector<uint8_t> got;
  // Collected out of order: waiting for the later read finishes the earlier one too, whose result
  // stays in its slot. A read wholly past the end gives 0, not the -1 of a failure.
  EXPECT_EQ(reader.Collect(pastEnd, got), 0);
  EXPECT_EQ(reader.Collect(shortRead, got), 4);
  // The buffer comes back at its full 8 bytes; just the 4 that were read count.
  EXPECT_EQ(std::string(got.begin(), got.begin() + 4), "6789");
  // Collected once: its buffer is the caller's now.
  EXPECT_EQ(reader.Collect(shortRead, got), -1);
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
  // The same handle is taken once the routine is gone, and as number 0: the refusals before it
  // used up no source number.
  EXPECT_EQ(reader.AddSource(static_cast<Handle>(readable.value)), 0);
  for (const Result& r : {writeOnly, readable, device}) Close(static_cast<Handle>(r.value));
}

}  // namespace
}  // namespace platform::dos
