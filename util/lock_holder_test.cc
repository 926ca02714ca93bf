// Naming the process that holds a file's locks.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/dos/dos.h"
#include "tests/support/temp_dir.h"
#include "util/lock_holder.h"

namespace util {
using namespace platform::dos;
namespace {

TEST(LockHoldersTest, AnotherProcessHoldingAnOpenIsNamedByIdAndProgram) {
  testsupport::TempDir dir;
  const std::string file = dir / "Chart__2.DAT";
  std::ofstream(file) << "x";
  std::ofstream(dir / "Free.DAT") << "x";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // An open as the tables are opened: its sharing bytes are locks.
    const Result opened = Open(file, kAccessReadWrite | kShareDenyAll);
    const char byte = opened.ok() ? '1' : '0';
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, '1');
  std::string self;
  std::getline(std::ifstream("/proc/self/comm"), self);

  const std::vector<LockHolder> holders = LocalLockHolders(file);
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_EQ(holders[0].pid, child);
  EXPECT_EQ(holders[0].program, self);
  // A table by its name without extension, as the messages name it.
  EXPECT_EQ(HolderPhrase(dir / "Chart__2"),
            "by process " + std::to_string(child) + " (" + self + ")");
  // Nobody here: it can only be held elsewhere.
  EXPECT_TRUE(LocalLockHolders(dir / "Free.DAT").empty());
  EXPECT_EQ(HolderPhrase(dir / "Free.DAT"), "at another station");
  EXPECT_EQ(HolderPhrase(dir / "Missing.DAT"), "at another station");

  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace util
