// Paths and directories: the drive map, case-insensitive lookup, the
// current drive and directory, full paths and directory searches.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/dos/dos.h"
#include "platform/dos/test_util.h"

namespace platform::dos {
namespace {

using testing::ListDir;
using testing::ReadHostFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteHostFile;

class PathsTest : public ::testing::Test {
 protected:
  TempDir c;
  TempDir a;
  ScopedEnv drives{"VESTRA_DRIVES", "C=" + c.Path() + ";A=" + a.Path()};
  void SetUp() override { ASSERT_TRUE(SetDrive(2).ok()); }
};

TEST_F(PathsTest, AnUpperCaseFileOpensUnderAMixedCaseName) {
  ASSERT_EQ(mkdir((c / "DATA").c_str(), 0777), 0);
  WriteHostFile(c / "DATA/CHART__2.DAT", "chart");
  Result r = Open("C:\\Data\\Chart__2.DAT", kAccessRead);
  ASSERT_TRUE(r.ok()) << r.error;
  char buf[8] = {};
  EXPECT_EQ(Read(static_cast<Handle>(r.value), buf, 8).value, 5);
  EXPECT_EQ(std::string(buf), "chart");
  Close(static_cast<Handle>(r.value));
  EXPECT_EQ(HostPath("c:\\data\\chart__2.dat"), c / "DATA/CHART__2.DAT");
  EXPECT_EQ(HostPath(c / "data/Chart__2.dat"), c / "DATA/CHART__2.DAT");  // host names too
  EXPECT_TRUE(FileExists("C:\\DATA\\chart__2.dat"));
}

// The names of a directory are kept between lookups: a file another
// program makes there, or one this program made, is found all the same.
TEST_F(PathsTest, NamesMadeBetweenLookupsAreFoundInAnyCase) {
  EXPECT_FALSE(FileExists("C:\\Made.txt"));
  WriteHostFile(c / "MADE.TXT", "by another program");
  EXPECT_EQ(HostPath("C:\\made.txt"), c / "MADE.TXT");
  Result r = Create("C:\\Ours.dat");
  ASSERT_TRUE(r.ok());
  Close(static_cast<Handle>(r.value));
  EXPECT_EQ(HostPath("C:\\OURS.DAT"), c / "Ours.dat");
  ASSERT_TRUE(Delete("C:\\ours.dat").ok());
  EXPECT_EQ(HostPath("C:\\OURS.DAT"), c / "OURS.DAT");  // gone: the name as given
}

TEST_F(PathsTest, RelativeHostNamesClimbPastTheDriveRootDosNamesDoNot) {
  ASSERT_EQ(mkdir((c / "DATA").c_str(), 0777), 0);
  WriteHostFile(a / "OUTSIDE.TXT", "x");
  ASSERT_TRUE(ChangeDir("C:\\DATA").ok());
  // A host name is relative to the current host directory, as a shell user means it.
  std::string up = "../../" + a.Path().substr(a.Path().find_last_of('/') + 1) + "/outside.txt";
  EXPECT_EQ(HostPath(up), a / "OUTSIDE.TXT");
  EXPECT_TRUE(FileExists(up));
  // A DOS name stops at the drive's root.
  uint16_t error = 0;
  EXPECT_EQ(HostPath("..\\..\\..\\OUTSIDE.TXT", &error), "");
  EXPECT_EQ(error, kErrPathNotFound);
}

TEST_F(PathsTest, CreatingUnderAnotherCaseUsesTheExistingFile) {
  WriteHostFile(c / "FORMAT.FMT", "old contents");
  Result r = Create("C:\\Format.fmt");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(Write(static_cast<Handle>(r.value), "new", 3).value, 3);
  Close(static_cast<Handle>(r.value));
  EXPECT_EQ(ListDir(c.Path()), std::vector<std::string>{"FORMAT.FMT"});
  EXPECT_EQ(ReadHostFile(c / "FORMAT.FMT"), "new");
  // A new name is taken as given.
  r = Create("C:\\New.Txt");
  ASSERT_TRUE(r.ok());
  Close(static_cast<Handle>(r.value));
  EXPECT_EQ(ListDir(c.Path()), (std::vector<std::string>{"FORMAT.FMT", "New.Txt"}));
  EXPECT_TRUE(MakeDir("C:\\Sub").ok());
  r = Create("C:\\SUB\\X.DAT");
  ASSERT_TRUE(r.ok());
  Close(static_cast<Handle>(r.value));
  EXPECT_EQ(ListDir(c / "Sub"), std::vector<std::string>{"X.DAT"});
}

TEST_F(PathsTest, DriveMapFromTheEnvironment) {
  EXPECT_EQ(DriveRoot('C'), c.Path());
  EXPECT_EQ(DriveRoot('a'), a.Path());
  EXPECT_EQ(DriveRoot('B'), "");
  EXPECT_EQ(HostPath("A:\\DISK1\\VESTRA.ZIP"), a / "DISK1/VESTRA.ZIP");
  EXPECT_EQ(HostPath("C:/fwd/slash"), c / "fwd/slash");
  EXPECT_EQ(HostPath("\\ROOTED.TXT"), c / "ROOTED.TXT");  // current drive
  EXPECT_EQ(HostPath("A:REL.TXT"), a / "REL.TXT");        // current directory of A:
}

TEST_F(PathsTest, DriveMapSyntax) {
  struct Case {
    std::string spec;
    char drive;
    std::string root;
  };
  std::string base = c.Path();
  const Case cases[] = {
      {"C=" + base, 'C', base},
      {"c=" + base + "/", 'C', base},              // trailing slash dropped
      {"D:=" + base, 'D', base},                   // "D:=" also accepted
      {" E=" + base + " ; F=" + base, 'F', base},  // blanks around entries
      {"C=/", 'C', ""},                            // never the host's root
      {"C=//", 'C', ""},
      {"C=" + base + "/x/..", 'C', base},
      {"G", 'G', ""},
      {"=x", 'C', ""},
  };
  for (const auto& k : cases) {
    ScopedEnv env("VESTRA_DRIVES", k.spec);
    EXPECT_EQ(DriveRoot(k.drive), k.root) << k.spec;
  }
}

TEST_F(PathsTest, TheEnvironmentOverridesSetDriveMap) {
  SetDriveMap("C=" + a.Path());
  EXPECT_EQ(DriveRoot('C'), c.Path());
  {
    ScopedEnv none("VESTRA_DRIVES", "");
    unsetenv("VESTRA_DRIVES");
    EXPECT_EQ(DriveRoot('C'), a.Path());
  }
  EXPECT_EQ(DriveRoot('C'), c.Path());
}

TEST_F(PathsTest, AnUnmappedDriveFailsLikeAMissingDriveAndTouchesNothing) {
  std::vector<char> cwd(4096);
  ASSERT_NE(getcwd(cwd.data(), cwd.size()), nullptr);
  auto before = ListDir(cwd.data());
  EXPECT_EQ(Open("Q:\\X.TXT", kAccessRead).error, kErrPathNotFound);
  EXPECT_EQ(Create("Q:\\X.TXT").error, kErrPathNotFound);
  EXPECT_EQ(Create("Q:X.TXT").error, kErrPathNotFound);
  EXPECT_EQ(CreateNew("q:\\DATA\\X.TXT").error, kErrPathNotFound);
  EXPECT_EQ(MakeDir("Q:\\DIR").error, kErrPathNotFound);
  EXPECT_EQ(Delete("Q:\\X.TXT").error, kErrPathNotFound);
  EXPECT_EQ(Rename("C:\\X.TXT", "Q:\\X.TXT").error, kErrPathNotFound);
  EXPECT_EQ(ChangeDir("Q:\\").error, kErrPathNotFound);
  EXPECT_EQ(SetDrive(16).error, kErrInvalidDrive);
  std::string out;
  EXPECT_EQ(GetCurrentDir(17, out).error, kErrInvalidDrive);
  FindData fd;
  EXPECT_EQ(FindFirst("Q:\\*.*", 0, fd).error, kErrPathNotFound);
  EXPECT_FALSE(FileExists("Q:\\X.TXT"));
  uint16_t err = 0;
  EXPECT_EQ(HostPath("Q:\\X.TXT", &err), "");
  EXPECT_EQ(err, kErrPathNotFound);
  EXPECT_EQ(CurrentDrive(), 2);
  EXPECT_TRUE(ListDir(c.Path()).empty());
  EXPECT_TRUE(ListDir(a.Path()).empty());
  EXPECT_EQ(ListDir(cwd.data()), before);
}

TEST_F(PathsTest, CurrentDirectoryAndFullPaths) {
  ASSERT_TRUE(MakeDir("C:\\DATA").ok());
  ASSERT_TRUE(MakeDir("C:\\DATA\\SUB").ok());
  std::string out = "junk";
  ASSERT_TRUE(GetCurrentDir(0, out).ok());
  EXPECT_EQ(out, "");
  ASSERT_TRUE(ChangeDir("data").ok());  // case-insensitive, relative
  ASSERT_TRUE(GetCurrentDir(3, out).ok());
  EXPECT_EQ(out, "DATA");
  struct Case {
    const char* name;
    const char* full;
  };
  const Case cases[] = {
      {"X.DAT", "C:\\DATA\\X.DAT"},
      {"SUB\\..\\X.DAT", "C:\\DATA\\X.DAT"},
      {".\\SUB\\Y.DAT", "C:\\DATA\\SUB\\Y.DAT"},
      {"\\Y.DAT", "C:\\Y.DAT"},
      {"C:Z.DAT", "C:\\DATA\\Z.DAT"},
      {"A:Z.DAT", "A:\\Z.DAT"},
      {"a:\\one\\two\\..\\three", "A:\\one\\three"},
      {"C:\\..", ""},  // above the root
  };
  for (const auto& k : cases) EXPECT_EQ(FullPath(k.name), k.full) << k.name;
  Result r = Create("NEW.DAT");  // relative names go to the current directory
  ASSERT_TRUE(r.ok());
  Close(static_cast<Handle>(r.value));
  EXPECT_TRUE(FileExists(c / "DATA/NEW.DAT"));
  // Changing A:'s directory leaves the drive alone.
  ASSERT_TRUE(MakeDir("A:\\DISK").ok());
  ASSERT_TRUE(ChangeDir("A:\\DISK").ok());
  EXPECT_EQ(CurrentDrive(), 2);
  EXPECT_EQ(FullPath("A:F.TXT"), "A:\\DISK\\F.TXT");
  ASSERT_TRUE(SetDrive(0).ok());
  EXPECT_EQ(FullPath("F.TXT"), "A:\\DISK\\F.TXT");
  EXPECT_EQ(FullPath("C:F.TXT"), "C:\\DATA\\F.TXT");
  EXPECT_EQ(ChangeDir("C:\\NOWHERE").error, kErrPathNotFound);
  EXPECT_EQ(RemoveDir("C:\\DATA").error, kErrRemoveCurrentDir);
  ASSERT_TRUE(ChangeDir("C:\\").ok());
  EXPECT_EQ(RemoveDir("C:\\DATA").error, kErrAccessDenied);  // not empty
  EXPECT_TRUE(RemoveDir("C:\\DATA\\SUB").ok());
  EXPECT_EQ(RemoveDir("C:\\DATA\\SUB").error, kErrPathNotFound);
}

TEST_F(PathsTest, HostDirectoriesAsCurrentDirectory) {
  TempDir outside;
  ASSERT_TRUE(ChangeDir(outside.Path()).ok());  // outside every drive
  EXPECT_EQ(FullPath("x.txt"), outside / "x.txt");
  Result r = Create("made.txt");
  ASSERT_TRUE(r.ok());
  Close(static_cast<Handle>(r.value));
  EXPECT_EQ(ListDir(outside.Path()), std::vector<std::string>{"made.txt"});
  EXPECT_EQ(FullPath("\\ROOT.TXT"), "C:\\ROOT.TXT");  // still the current drive's root
  ASSERT_EQ(mkdir((c / "Inside").c_str(), 0777), 0);
  ASSERT_TRUE(ChangeDir(c / "inside").ok());  // a host path inside C:
  EXPECT_EQ(FullPath("y.txt"), "C:\\Inside\\y.txt");
  EXPECT_EQ(FullPath(c / "Inside/z.txt"), "C:\\Inside\\z.txt");
  std::string out;
  ASSERT_TRUE(GetCurrentDir(0, out).ok());
  EXPECT_EQ(out, "Inside");
}

TEST(ErrorText, NamesTheDosErrors) {
  EXPECT_EQ(DosErrorText(kErrFileNotFound), "file not found");
  EXPECT_EQ(DosErrorText(kErrSharingViolation), "sharing violation");
  EXPECT_EQ(DosErrorText(kErrLockViolation), "lock violation");
  EXPECT_EQ(DosErrorText(9999), "unknown error");
}

TEST_F(PathsTest, DosPathOfHostPaths) {
  EXPECT_EQ(DosPathOf(c / "DATA/X.DAT"), "C:\\DATA\\X.DAT");
  EXPECT_EQ(DosPathOf(c.Path()), "C:\\");
  EXPECT_EQ(DosPathOf(a / "x"), "A:\\x");
  EXPECT_EQ(DosPathOf("/etc/passwd"), "");
  EXPECT_EQ(DosPathOf(c.Path() + "x/y"), "");  // a sibling with a longer name
  EXPECT_FALSE(IsDosPath("/srv/x"));
  EXPECT_FALSE(IsDosPath("name.txt"));
  EXPECT_TRUE(IsDosPath("C:X"));
  EXPECT_TRUE(IsDosPath("DATA\\X"));
}

std::vector<std::string> FindAll(const std::string& pattern, uint8_t attributes) {
  std::vector<std::string> out;
  FindData fd;
  Result r = FindFirst(pattern, attributes, fd);
  while (r.ok()) {
    out.push_back(fd.name);
    r = FindNext(fd);
  }
  EXPECT_EQ(r.error, kErrNoMoreFiles) << pattern;
  return out;
}

TEST_F(PathsTest, FindFirstAndNext) {
  WriteHostFile(c / "A.TXT", "12345");
  WriteHostFile(c / "B.DAT", "");
  WriteHostFile(c / "readme", "");
  WriteHostFile(c / ".hidden", "");
  ASSERT_TRUE(MakeDir("C:\\SUB").ok());
  WriteHostFile(c / "SUB/IN.FMT", "");
  using V = std::vector<std::string>;
  EXPECT_EQ(FindAll("C:\\*.*", 0), (V{"A.TXT", "B.DAT", "readme"}));
  EXPECT_EQ(FindAll("C:\\*.*", kAttrDirectory), (V{"A.TXT", "B.DAT", "SUB", "readme"}));
  EXPECT_EQ(FindAll("C:\\*.*", kAttrHidden), (V{".hidden", "A.TXT", "B.DAT", "readme"}));
  EXPECT_EQ(FindAll("C:\\*.txt", 0), (V{"A.TXT"}));
  EXPECT_EQ(FindAll("*", 0), (V{"readme"}));
  EXPECT_EQ(FindAll("C:\\?.DAT", 0), (V{"B.DAT"}));
  EXPECT_EQ(FindAll("C:\\sub\\*.*", kAttrDirectory), (V{".", "..", "IN.FMT"}));
  EXPECT_EQ(FindAll("C:\\*.XYZ", 0), V{});
  FindData fd;
  EXPECT_EQ(FindFirst("C:\\NODIR\\*.*", 0, fd).error, kErrPathNotFound);
  ASSERT_TRUE(FindFirst("C:\\A.TXT", 0, fd).ok());
  EXPECT_EQ(fd.size, 5u);
  EXPECT_EQ(fd.attributes & kAttrArchive, kAttrArchive);
  EXPECT_NE(fd.date, 0);
}

// The default drive map, seen from a fresh process started in a chosen
// directory (the map is taken from the directory at start-up).
int RunDefaultMapChild(const std::string& startDir, const std::string& expectRoot) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(startDir.c_str()) != 0) _exit(90);
    unsetenv("VESTRA_DRIVES");
    setenv("VESTRA_DEFAULT_MAP_EXPECT", expectRoot.empty() ? "-" : expectRoot.c_str(), 1);
    execl("/proc/self/exe", "vestra_dos_tests", "--gtest_filter=DefaultMapChild.*",
          "--gtest_also_run_disabled_tests", nullptr);
    _exit(91);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DefaultMap, CIsTheStartingDirectoryButNeverTheRoot) {
  TempDir start;
  EXPECT_EQ(RunDefaultMapChild(start.Path(), start.Path()), 0);
  EXPECT_EQ(RunDefaultMapChild("/", ""), 0);
}

// Disabled: it runs only in the child that DefaultMap starts.
TEST(DefaultMapChild, DISABLED_Check) {
  const char* expect = getenv("VESTRA_DEFAULT_MAP_EXPECT");
  ASSERT_NE(expect, nullptr);
  std::string root = std::string(expect) == "-" ? "" : expect;
  EXPECT_EQ(DriveRoot('C'), root);
  for (char d = 'A'; d <= 'Z'; ++d) {
    if (d != 'C') {
      EXPECT_EQ(DriveRoot(d), "") << d;
    }
  }
  if (root.empty()) {
    EXPECT_EQ(Create("C:\\X.TXT").error, kErrPathNotFound);
    EXPECT_EQ(Create("\\X.TXT").error, kErrPathNotFound);
  } else {
    EXPECT_EQ(CurrentDrive(), 2);
    EXPECT_EQ(HostPath("C:\\X.TXT"), root + "/X.TXT");
    EXPECT_EQ(HostPath("X.TXT"), root + "/X.TXT");
  }
}

}  // namespace
}  // namespace platform::dos
