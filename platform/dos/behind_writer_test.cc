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

std::vector<uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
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
    const std::vector<uint8_t> first = Bytes("abcd"), second = Bytes("XY"), third = Bytes("whole");
    // Pieces of one buffer to scattered places; a later write over an
    // earlier one lands after it.
    const BehindWriter::Piece pieces[] = {{8, 0, 2}, {0, 2, 2}};
    bool written[3] = {false, false, false};
    writer.WritePieces(ta, first.data(), pieces, 2, &written[0]);
    writer.Write(ta, 1, second.data(), second.size(), &written[1]);
    writer.Await(writer.Write(tb, 3, third.data(), third.size(), &written[2]));
    EXPECT_TRUE(written[0] && written[1] && written[2]);
  }
  EXPECT_EQ(ReadHostFile(dir / "A.DAT"), "cXY.....ab");
  EXPECT_EQ(ReadHostFile(dir / "B.DAT"), std::string(3, '\0') + "whole");
  Close(static_cast<Handle>(a.value));
  Close(static_cast<Handle>(b.value));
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
    const std::vector<uint8_t> bytes(300, 'x');
    bool fits = false, tooLong = true;
    writer.Write(t, 0, bytes.data(), 50, &fits);
    writer.Await(writer.Write(t, 50, bytes.data(), bytes.size(), &tooLong));
    EXPECT_TRUE(fits);
    EXPECT_FALSE(tooLong);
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
// but not its thread: it is refused every file and never waits for one.
TEST(BehindWriter, AForkedChildWritesForItself) {
  TempDir dir;
  WriteHostFile(dir / "C.DAT", "");
  const Result h = Open(dir / "C.DAT", kAccessReadWrite);
  ASSERT_TRUE(h.ok());
  BehindWriter writer;
  const int t = writer.AddTarget(static_cast<Handle>(h.value));
  ASSERT_GE(t, 0);
  const std::vector<uint8_t> bytes = Bytes("parent");
  bool written = false;
  const uint64_t ticket = writer.Write(t, 0, bytes.data(), bytes.size(), &written);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);             // a wait that never ends fails the test
    writer.Await(ticket);  // at once
    _exit(writer.AddTarget(static_cast<Handle>(h.value)) == -1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  writer.Await(ticket);
  EXPECT_TRUE(written);
  Close(static_cast<Handle>(h.value));
}

}  // namespace
}  // namespace platform::dos
