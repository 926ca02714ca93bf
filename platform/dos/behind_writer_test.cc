// Writes done behind on the writer's thread: whole pieces and scattered
// ones reach their files in the order handed in, a write the host refuses
// says so, and the writer takes no file while a test's call routine is in
// place.
#include "platform/dos/behind_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/dos/fault.h"
#include "platform/dos/test_util.h"

namespace platform::dos {
namespace {

using testing::ReadHostFile;
using testing::TempDir;
using testing::WriteHostFile;

// A batch of pieces: (offset, text) each.
BehindWriter::Batch BatchOf(std::initializer_list<std::pair<int64_t, std::string>> pieces) {
  BehindWriter::Batch batch;
  for (const auto& [offset, text] : pieces)
    batch.Add(offset, text.data(), static_cast<uint32_t>(text.size()), false);
  return batch;
}

TEST(BehindWriter, WritesInTheOrderHandedIn) {
  TempDir dir;
  WriteHostFile(dir / "A.DAT", "..........");
  WriteHostFile(dir / "B.DAT", "");
  const Result a = Open(dir / "A.DAT", kAccessReadWrite);
  const Result b = Open(dir / "B.DAT", kAccessWrite);
  ASSERT_TRUE(a.ok() && b.ok());
  {
    BehindWriter writer;
    const int ta = writer.AddTarget(static_cast<Handle>(a.value));
    const int tb = writer.AddTarget(static_cast<Handle>(b.value));
    ASSERT_GE(ta, 0);
    ASSERT_GE(tb, 0);
    // Pieces of one batch to scattered places; a later write over an
    // earlier one lands after it; each batch comes back whole.
    const uint64_t first = writer.Write(ta, BatchOf({{8, "ab"}, {0, "cd"}}));
    const uint64_t second = writer.Write(ta, BatchOf({{1, "XY"}}));
    const uint64_t third = writer.Write(tb, BatchOf({{3, "whole"}}));
    int errors[3] = {-1, -1, -1};
    const BehindWriter::Batch back = writer.Collect(third, errors[2]);
    EXPECT_EQ(std::string(back.bytes.begin(), back.bytes.end()), "whole");
    writer.Collect(first, errors[0]);
    writer.Collect(second, errors[1]);
    EXPECT_EQ(errors[0] | errors[1] | errors[2], 0);
  }
  EXPECT_EQ(ReadHostFile(dir / "A.DAT"), "cXY.....ab");
  EXPECT_EQ(ReadHostFile(dir / "B.DAT"), std::string(3, '\0') + "whole");
  Close(static_cast<Handle>(a.value));
  Close(static_cast<Handle>(b.value));
}

// Pieces that follow each other in the file are written together: each
// lands where it belongs, and one after a gap, or before the piece handed
// in ahead of it, is not drawn into the run.
TEST(BehindWriter, NeighbouringPiecesLandWhereTheyBelong) {
  TempDir dir;
  WriteHostFile(dir / "A.DAT", "............");
  const Result a = Open(dir / "A.DAT", kAccessReadWrite);
  ASSERT_TRUE(a.ok());
  {
    BehindWriter writer;
    const int target = writer.AddTarget(static_cast<Handle>(a.value));
    ASSERT_GE(target, 0);
    int error = -1;
    writer.Collect(writer.Write(target, BatchOf({{1, "ab"}, {3, "cd"}, {5, "e"}, {8, "fg"},
                                                 {10, "h"}, {7, "i"}, {0, "j"}})),
                   error);
    EXPECT_EQ(error, 0);
  }
  EXPECT_EQ(ReadHostFile(dir / "A.DAT"), "jabcde.ifgh.");
  Close(static_cast<Handle>(a.value));
}

TEST(BehindWriter, SaysSoWhenTheFileMayNotGrow) {
  TempDir dir;
  WriteHostFile(dir / "F.DAT", "");
  const Result h = Open(dir / "F.DAT", kAccessReadWrite);
  ASSERT_TRUE(h.ok());
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*savedSignal)(int) = std::signal(SIGXFSZ, SIG_IGN);
  {
    BehindWriter writer;
    const int t = writer.AddTarget(static_cast<Handle>(h.value));
    ASSERT_GE(t, 0);
    struct rlimit limited = saved;
    limited.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const uint64_t fits = writer.Write(t, BatchOf({{0, std::string(50, 'x')}}));
    const uint64_t tooLong = writer.Write(t, BatchOf({{50, std::string(300, 'y')}}));
    int error = -1;
    writer.Collect(fits, error);
    EXPECT_EQ(error, 0);
    const BehindWriter::Batch kept = writer.Collect(tooLong, error);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(kept.bytes.size(), 300u) << "the bytes that could not be written come back";
    // As DOS would say it: a short write, which the engine calls a full disk.
    EXPECT_TRUE(BehindWriter::AsDosWrite(error).ok());
    EXPECT_EQ(BehindWriter::AsDosWrite(EIO).error, kErrDriveNotReady);
  }
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, savedSignal);
  Close(static_cast<Handle>(h.value));
}

TEST(BehindWriter, RefusesWhatItMustNotWrite) {
  TempDir dir;
  WriteHostFile(dir / "R.DAT", "x");
  const Result readOnly = Open(dir / "R.DAT", kAccessRead);
  const Result writable = Open(dir / "R.DAT", kAccessReadWrite);
  ASSERT_TRUE(readOnly.ok() && writable.ok());
  BehindWriter writer;
  EXPECT_EQ(writer.AddTarget(static_cast<Handle>(readOnly.value)), -1);
  {
    FaultInjector faults;
    EXPECT_FALSE(HostRoutineInPlace());
    EXPECT_EQ(writer.AddTarget(static_cast<Handle>(writable.value)), -1);
  }
  EXPECT_TRUE(HostRoutineInPlace());
  EXPECT_EQ(writer.AddTarget(static_cast<Handle>(writable.value)), 0);
  Close(static_cast<Handle>(readOnly.value));
  Close(static_cast<Handle>(writable.value));
}

// A child process forked after the writer's thread started has the writer
// but not its thread (nor, maybe, the ring's mutex): it is refused every new
// file, and what it hands in it writes itself, the job inherited in flight
// included, without waiting for a thread that is not there.
TEST(BehindWriter, AForkedChildWritesForItself) {
  TempDir dir;
  WriteHostFile(dir / "C.DAT", "");
  const Result h = Open(dir / "C.DAT", kAccessReadWrite);
  ASSERT_TRUE(h.ok());
  BehindWriter writer;
  const int t = writer.AddTarget(static_cast<Handle>(h.value));
  ASSERT_GE(t, 0);
  const uint64_t ticket = writer.Write(t, BatchOf({{0, "parent"}}));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);  // a wait that never ends fails the test
    int inherited = -1, own = -1;
    writer.Collect(ticket, inherited);
    writer.Collect(writer.Write(t, BatchOf({{6, "+child"}})), own);
    _exit(inherited == 0 && own == 0 && writer.AddTarget(static_cast<Handle>(h.value)) == -1 ? 0
                                                                                             : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  int error = -1;
  writer.Collect(ticket, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(ReadHostFile(dir / "C.DAT"), "parent+child");
  Close(static_cast<Handle>(h.value));
}

}  // namespace
}  // namespace platform::dos
