// sharecheck on a data directory: it names the file system, finds that locks
// exclude and that writes under a lock are seen on this machine's local
// disk, alone and as a pair of stations, leaves the directory as it found
// it, and refuses bad use.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e/tmux_session.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(Sharecheck, ReportsTheFileSystemAndBothLockChecksAndLeavesNothingBehind) {
  const std::string program = e2e::BuildPath("tools/sharecheck");
  if (!fs::exists(program)) GTEST_SKIP() << "sharecheck is not built: " << program;
  testsupport::TempDir tmp;
  const fs::path dir = tmp.Path();
  std::string out;
  const int code = e2e::RunCommand(
      e2e::ShellQuote(program) + " " + e2e::ShellQuote(dir.string()) + " </dev/null", &out);
  EXPECT_TRUE(code == 0 || code == 1) << out;
  EXPECT_NE(out.find("file system: "), std::string::npos) << out;
  EXPECT_NE(out.find("exclude each other: yes"), std::string::npos) << out;
  EXPECT_NE(out.find("after it takes the lock: yes"), std::string::npos) << out;
  EXPECT_TRUE(fs::is_empty(dir)) << "the scratch file was left behind";

  // Two "stations" at once: each finds the other and both report the same.
  const std::string run =
      e2e::ShellQuote(program) + " --pair --wait 60 " + e2e::ShellQuote(dir.string());
  const std::string other = e2e::ShellQuote(dir.string() + ".other");
  std::string both;
  const int second = e2e::RunCommand("(" + run + " >" + other + " 2>&1 </dev/null) & " + run +
                                         " </dev/null; r=$?; wait; cat " + other + "; rm -f " +
                                         other + "; exit $r",
                                     &both);
  EXPECT_EQ(second, 0) << both;
  for (const char* line : {"first station of the pair", "second station of the pair",
                           "the two stations exclude each other: yes"})
    EXPECT_NE(both.find(line), std::string::npos) << line << "\n" << both;
  EXPECT_EQ(both.find("NO"), std::string::npos) << both;
  EXPECT_TRUE(fs::is_empty(dir)) << "the pair file was left behind";

  EXPECT_EQ(e2e::RunCommand(e2e::ShellQuote(program) + " /no/such/directory", &out), 2) << out;
  EXPECT_EQ(e2e::RunCommand(e2e::ShellQuote(program) + " a b", &out), 2) << out;
  EXPECT_EQ(e2e::RunCommand(e2e::ShellQuote(program) + " --help", &out), 0) << out;
}

// On a full disk the checks cannot be made, and the message says why.
TEST(Sharecheck, AFullDiskIsNamed) {
  const std::string program = e2e::BuildPath("tools/sharecheck");
  if (!fs::exists(program)) GTEST_SKIP() << "sharecheck is not built: " << program;
  char pattern[] = "/tmp/sharecheck-full-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string disk = pattern;
  if (geteuid() != 0 || mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0) {
    fs::remove_all(disk);
    GTEST_SKIP() << "this machine lets the test mount no disk of its own";
  }
  {
    std::ofstream filler(disk + "/filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }
  std::string out;
  EXPECT_EQ(
      e2e::RunCommand(e2e::ShellQuote(program) + " " + e2e::ShellQuote(disk) + " </dev/null", &out),
      2)
      << out;
  EXPECT_NE(out.find("the checks could not be made: cannot write the scratch file in " + disk +
                     ": the disk is full"),
            std::string::npos)
      << out;
  EXPECT_EQ(std::distance(fs::directory_iterator(disk), fs::directory_iterator()), 1)
      << "the scratch file was left behind";
  umount2(disk.c_str(), MNT_DETACH);
  fs::remove_all(disk);
}

}  // namespace
