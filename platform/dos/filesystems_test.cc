// The file system of a path, and running a program and waiting for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/dos/dos.h"

namespace platform::dos {
namespace {

namespace fs = std::filesystem;

TEST(FileSystems, DescribesWhereANameLiesEvenBeforeItExists) {
  const std::string dir = fs::temp_directory_path().string();
  FileSystemInfo here = DescribeFileSystem(dir);
  ASSERT_TRUE(here.known);
  EXPECT_FALSE(here.type.empty());
  // The mount table may have no line for it (in a chroot, or without
  // /proc): the mount point is then unknown, and nothing else of it is made up.
  if (here.mountPoint.empty()) {
    EXPECT_EQ(here.source, "");
    EXPECT_EQ(here.options, "");
  } else {
    EXPECT_EQ(here.mountPoint.front(), '/');
  }
  EXPECT_EQ(here.network, IsNetworkFileSystem(dir));
  // A file not made yet lies on its directory's file system.
  FileSystemInfo missing = DescribeFileSystem(dir + "/no-such-file-yet.DAT");
  EXPECT_TRUE(missing.known);
  EXPECT_EQ(missing.type, here.type);
  // The process's own memory file systems are never taken as shared.
  EXPECT_FALSE(IsNetworkFileSystem("/proc/self"));
  EXPECT_FALSE(DescribeFileSystem("NUL").known);
}

TEST(Exec, ReturnsTheProgramsExitCodeOrTheReasonItDidNotStart) {
  Result r = Exec("/bin/sh", {"-c", "exit 3"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value, 3);
  // No shell reads the arguments: a blank or a semicolon is one argument.
  r = Exec("/bin/sh", {"-c", "[ \"$0\" = 'a b;c' ]", "a b;c"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value, 0);
  r = Exec("/bin/sh", {"-c", "kill -9 $$"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value, 0x300);
  EXPECT_EQ(Exec("/no/such/program", {}).error, kErrFileNotFound);
}

}  // namespace
}  // namespace platform::dos
