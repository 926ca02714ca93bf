// Tests of the installer's whole run on a headless screen, with drive C:
// and the installer's own directory in temporary directories: the screens
// shown on the way to each exit code and what ends up on disk.
#include <gtest/gtest.h>

#include "installer/batchfiles.h"
#include "installer/configsys.h"
#include "installer/flow.h"
#include "installer/progress_window.h"
#include "installer/screen_test_util.h"
#include "platform/dos/dos.h"
#include "platform/dos/fault.h"

namespace installer {
namespace {

namespace dos = platform::dos;
namespace fs = std::filesystem;
using screentest::HeadlessUi;
using screentest::ReadHostFile;

bool Shows(const std::string& screen, std::string_view text) {
  return screen.find(text) != std::string::npos;
}

class FlowTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(c_);
    fs::create_directories(pkg_);
    dos::SetDriveMap("C=" + c_.string() + ";A=" + pkg_.string());
    ASSERT_TRUE(dos::SetDrive(2).ok());
    ASSERT_TRUE(dos::ChangeDir("\\").ok());
    screentest::WriteHostFile(
        pkg_ / "VESTRA.ZIP",
        screentest::StoredZip(
            {{"qel", "the exchanger"}, {"DOCS/", ""}, {"DOCS/qel.md", "how to use it"}}));
  }
  void TearDown() override {
    // The install step leaves the installer's own drive current.
    dos::SetDrive(2);
  }

  // Runs the installer with the keys; snapshots where the script says so.
  int Run(HeadlessUi& h) { return RunInstaller(h.ui()); }
  SearchPlaces Places() const { return SearchPlaces{pkg_.string(), ""}; }

  std::vector<std::string> C() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(c_)) {
      names.push_back(fs::relative(e.path(), c_).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  screentest::TempDir tmp_;
  fs::path c_ = tmp_ / "c";
  fs::path pkg_ = tmp_ / "pkg";
};

TEST_F(FlowTest, InstallWithTheDefaults) {
  HeadlessUi h(Places());
  uint8_t disclaimerAttr = 0, titleAttr = 0, shadeAttr = 0;
  h.backend().PushAction([&] { disclaimerAttr = h.backend().AttrAt(0, 0); });
  h.Snap();
  h.Keys("Esc");  // used up by the disclaimer: it does not cancel the dialog
  h.backend().PushAction([&] {
    titleAttr = h.backend().AttrAt(0, 0);
    shadeAttr = h.backend().AttrAt(0, 1);
  });
  h.Snap();
  h.Keys("Ctrl+S");
  EXPECT_EQ(Run(h), kExitInstalled);

  ASSERT_EQ(h.snaps.size(), 2u);
  EXPECT_TRUE(Shows(h.snaps[0], "DISCLAIMER"));
  EXPECT_TRUE(Shows(h.snaps[0], "Press any key to continue . . ."));
  EXPECT_EQ(disclaimerAttr, 0x1F);
  EXPECT_EQ(h.snaps[1].substr(0, 80),
            std::string(28, ' ') + "VESTRA 1.0 Installation" + std::string(29, ' '));
  EXPECT_EQ(h.snaps[1].substr(81, 2), "\xB0\xB0");
  EXPECT_EQ(titleAttr, 0x70);
  EXPECT_EQ(shadeAttr, 0x18);
  EXPECT_TRUE(Shows(h.snaps[1], "Install to      C:\\VESTRA"));

  EXPECT_EQ(C(),
            (std::vector<std::string>{"VESTRA", "VESTRA.BAT", "VESTRA/DOCS", "VESTRA/DOCS/qel.md",
                                      "VESTRA/VESTRA.BAT", "VESTRA/qel"}));
  EXPECT_EQ(ReadHostFile(c_ / "VESTRA/qel"), "the exchanger");
  EXPECT_TRUE(Shows(ReadHostFile(c_ / "VESTRA/VESTRA.BAT"),
                    "\r\n_VESTRA /n-0 %1 %2 %3 %4 %5 %6 %7 %8 %9 \r\n"));
  EXPECT_EQ(ReadHostFile(c_ / "VESTRA.BAT"),
            "@ECHO OFF\r\nC:\r\nCHDIR C:\\VESTRA\r\nCALL VESTRA  %1 %2 %3 %4 %5 %6 %7 %8 %9 "
            "\r\nCHDIR \\\r\n");
  // Conv.bat lands in the installer's own directory, whatever was current.
  EXPECT_EQ(ReadHostFile(pkg_ / "Conv.bat"), "@ECHO OFF\r\nC:\r\nCHDIR C:\\VESTRA\r\nVESTRA\r\n");
  // The screen is left blank.
  for (int y = 0; y < 25; ++y) EXPECT_EQ(h.Row(y), std::string(80, ' ')) << y;
}

TEST_F(FlowTest, TypedTargetAndNetworkReachTheBatchFiles) {
  fs::create_directories(c_ / "PRAXIS");
  screentest::WriteHostFile(c_ / "PRAXIS/qel", "an older exchanger");
  screentest::WriteHostFile(c_ / "PRAXIS/CHART__2.DAT", "the practice's patients");
  HeadlessUi h(Places());
  h.Keys("Enter Ctrl+Y \"  C:\\PRAXIS\\  \" Tab Enter Down Down Enter Ctrl+S");
  EXPECT_EQ(Run(h), kExitInstalled);
  EXPECT_EQ(ReadHostFile(c_ / "PRAXIS/qel"), "the exchanger");
  EXPECT_EQ(ReadHostFile(c_ / "PRAXIS/CHART__2.DAT"), "the practice's patients");
  const std::string loop = ReadHostFile(c_ / "PRAXIS/VESTRA.BAT");
  EXPECT_TRUE(Shows(loop, "\r\n_VESTRA /n-2 %1")) << loop;
  EXPECT_TRUE(Shows(loop, "\r\nqel /n-2 %1"));
  EXPECT_TRUE(Shows(ReadHostFile(c_ / "VESTRA.BAT"), "\r\nCHDIR C:\\PRAXIS\r\n"));
}

TEST_F(FlowTest, HostPathTargetGetsDosPathsInTheBatchFiles) {
  HeadlessUi h(Places());
  h.Keys("Enter Ctrl+Y \"" + (c_ / "HOSTDIR").string() + "\" Ctrl+S");
  EXPECT_EQ(Run(h), kExitInstalled);
  EXPECT_EQ(ReadHostFile(c_ / "HOSTDIR/qel"), "the exchanger");
  const std::string loop = ReadHostFile(c_ / "HOSTDIR/VESTRA.BAT");
  EXPECT_FALSE(Shows(loop, tmp_.Path())) << loop;
  EXPECT_TRUE(Shows(ReadHostFile(c_ / "VESTRA.BAT"), "\r\nCHDIR C:\\HOSTDIR\r\n"));
}

TEST_F(FlowTest, MissingArchiveStillWritesTheBatchFiles) {
  fs::remove(pkg_ / "VESTRA.ZIP");
  HeadlessUi h(Places());
  h.Keys("Enter Ctrl+S");
  EXPECT_EQ(Run(h), kExitInstalled);
  EXPECT_EQ(C(), (std::vector<std::string>{"VESTRA", "VESTRA.BAT", "VESTRA/VESTRA.BAT"}));
  EXPECT_TRUE(fs::exists(pkg_ / "Conv.bat"));
}

TEST_F(FlowTest, CancelEndsWithFiveAndWritesNothing) {
  for (const char* keys : {"Enter Esc", "Enter Tab Tab Tab Enter", "Enter Tab Tab n", ""}) {
    HeadlessUi h(Places());
    h.Keys(keys);
    EXPECT_EQ(Run(h), kExitNotInstalled) << keys;
  }
  EXPECT_TRUE(C().empty());
  EXPECT_FALSE(fs::exists(pkg_ / "Conv.bat"));
}

TEST_F(FlowTest, OutputFileThatCannotBeCreatedEndsWithZero) {
  HeadlessUi h(Places());
  h.Keys("Enter Ctrl+S");
  h.Snap();
  h.Keys("Enter");
  dos::FaultInjector faults;
  faults.FailCall(dos::kFnCreate, 1, dos::kErrAccessDenied);
  EXPECT_EQ(Run(h), kExitCreateFailed);
  ASSERT_EQ(h.snaps.size(), 1u);
  // The box stands over the progress window, which holds the extractor's lines.
  EXPECT_TRUE(Shows(h.snaps[0], "INSTALL FAILED")) << h.snaps[0];
  EXPECT_TRUE(Shows(h.snaps[0], "Could not create the files in"));
  EXPECT_TRUE(Shows(h.snaps[0], "C:\\VESTRA "));
  EXPECT_TRUE(Shows(h.snaps[0], "Can't cr"));
  EXPECT_FALSE(fs::exists(c_ / "VESTRA/VESTRA.BAT"));
  EXPECT_FALSE(fs::exists(pkg_ / "Conv.bat"));
}

TEST_F(FlowTest, UnreachableInstallerDirectoryIsReported) {
  HeadlessUi h(SearchPlaces{tmp_ / "gone", ""});
  h.Keys("Enter Ctrl+S");
  h.Snap();
  h.Keys("Enter");
  EXPECT_EQ(Run(h), kExitNotInstalled);
  ASSERT_EQ(h.snaps.size(), 1u);
  EXPECT_TRUE(Shows(h.snaps[0], "INSTALL FAILED"));
  EXPECT_TRUE(C().empty());
}

// Too few files: the 20th of the check's opens fails.
class TooFewFilesTest : public FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    faults_.FailCall(dos::kFnOpen, 20, dos::kErrTooManyOpenFiles);
  }
  // Runs with the keys between snapshots and gives the box titles seen.
  int RunBoxes(const std::vector<std::string>& keys, std::vector<std::string>& snaps) {
    HeadlessUi h(Places());
    h.Keys("Enter");
    for (const std::string& k : keys) {
      h.Snap();
      h.Keys(k);
    }
    const int code = Run(h);
    snaps = h.snaps;
    for (const std::string& s : snaps) EXPECT_FALSE(Shows(s, "Install to"));
    return code;
  }
  dos::FaultInjector faults_;
};

TEST_F(TooFewFilesTest, YesCreatesConfigSysAndEndsWithOne) {
  std::vector<std::string> snaps;
  EXPECT_EQ(RunBoxes({"Enter", "y", "Enter"}, snaps), kExitConfigChanged);
  ASSERT_EQ(snaps.size(), 3u);
  EXPECT_TRUE(Shows(snaps[0], "PROBLEM"));
  EXPECT_TRUE(Shows(snaps[0], "There are currently not enough available."));
  EXPECT_TRUE(Shows(snaps[1], "Would you like to have INSTALL add"));
  EXPECT_TRUE(Shows(snaps[2], "New CONFIG.SYS Created"));
  EXPECT_TRUE(Shows(snaps[2], "install again after REBOOTING your machine."));
  EXPECT_EQ(ReadHostFile(c_ / "CONFIG.SYS"), "Files=50\r\nBuffers=50\r\n");
}

TEST_F(TooFewFilesTest, YesRewritesConfigSysAndEndsWithOne) {
  screentest::WriteHostFile(c_ / "CONFIG.SYS", "DEVICE=HIMEM.SYS\r\nfiles = 20\r\n");
  std::vector<std::string> snaps;
  EXPECT_EQ(RunBoxes({"Enter", "Enter", "Enter"}, snaps), kExitConfigChanged);
  ASSERT_EQ(snaps.size(), 3u);
  EXPECT_TRUE(Shows(snaps[2], "CONFIG.SYS Modified"));
  EXPECT_EQ(ReadHostFile(c_ / "CONFIG.SYS"), "DEVICE=HIMEM.SYS\r\nFILES = 50\r\n");
  EXPECT_EQ(ReadHostFile(c_ / "_Config.KRV"), "DEVICE=HIMEM.SYS\r\nfiles = 20\r\n");
}

TEST_F(TooFewFilesTest, NoEndsWithFourAndChangesNothing) {
  screentest::WriteHostFile(c_ / "CONFIG.SYS", "FILES=20\r\n");
  std::vector<std::string> snaps;
  EXPECT_EQ(RunBoxes({"Enter", "n", "Enter"}, snaps), kExitTooFewFiles);
  ASSERT_EQ(snaps.size(), 3u);
  EXPECT_TRUE(Shows(snaps[2], "INSTALL FAILED"));
  EXPECT_TRUE(Shows(snaps[2], "to have FILES=40"));
  EXPECT_EQ(C(), std::vector<std::string>{"CONFIG.SYS"});
}

TEST_F(TooFewFilesTest, FailedRewriteEndsWithFour) {
  screentest::WriteHostFile(c_ / "CONFIG.SYS", "FILES=20\r\n");
  ASSERT_TRUE(dos::SetAttributes(kConfigSysPath, dos::kAttrReadOnly | dos::kAttrArchive).ok());
  std::vector<std::string> snaps;
  EXPECT_EQ(RunBoxes({"Enter", "y", "Enter"}, snaps), kExitTooFewFiles);
  ASSERT_EQ(snaps.size(), 3u);
  EXPECT_TRUE(Shows(snaps[2], "FAILED"));
  EXPECT_TRUE(Shows(snaps[2], "Could not modify"));
  EXPECT_TRUE(Shows(snaps[2], "VESTRA 1.0 Install Failed"));
  EXPECT_EQ(ReadHostFile(c_ / "CONFIG.SYS"), "FILES=20\r\n");
}

TEST(PrepareTargetTest, TrimsAndAddsOrRemovesTheBackslash) {
  struct Case {
    const char* typed;
    const char* dir;
    const char* slash;
  };
  const Case cases[] = {
      {"C:\\VESTRA", "C:\\VESTRA", "C:\\VESTRA\\"},
      {"  C:\\VESTRA\\ \t", "C:\\VESTRA", "C:\\VESTRA\\"},
      {"D:", "D:", "D:"},
      {"D:\\", "D:", "D:\\"},
      {"", "", "\\"},
      {"   ", "", "\\"},
      {"VESTRA", "VESTRA", "VESTRA\\"},
  };
  for (const Case& c : cases) {
    InstallState state;
    state.installDir = c.typed;
    PrepareTarget(state);
    EXPECT_EQ(state.installDir, c.dir) << '"' << c.typed << '"';
    EXPECT_EQ(state.installDirSlash, c.slash) << '"' << c.typed << '"';
  }
}

TEST(ProgressWindowTest, LinesScrollInsideTheWindowAndTheStatusLineComesBack) {
  HeadlessUi h;
  h.ui().status().SetText("field help");
  {
    ProgressWindow window(h.ui(), "Extracting Files", "Please wait while files are installed.");
    for (int i = 1; i <= 12; ++i) window.WriteLine("line " + std::to_string(i));
    window.Write(" Installing C:\\VESTRA\\QEL...");
    window.Write(".");
    // Interior columns 14 to 66, rows 8 to 17; the frame one outside it.
    EXPECT_EQ(static_cast<uint8_t>(h.Row(6)[12]), 0xC9);
    EXPECT_EQ(static_cast<uint8_t>(h.Row(17)[66]), 0xBC);
    EXPECT_TRUE(Shows(h.Row(6), "Extracting Files"));
    EXPECT_EQ(h.Row(7).substr(13, 7), "line 4 ");  // three lines scrolled away
    EXPECT_EQ(h.Row(16).substr(13, 29), " Installing C:\\VESTRA\\QEL....");
    EXPECT_EQ(h.Row(24).substr(0, 38), "Please wait while files are installed.");
  }
  EXPECT_EQ(h.ui().status().Text().substr(0, 11), "field help ");
  h.display().Flush();
  EXPECT_EQ(h.Row(7), std::string(80, ' '));
}

}  // namespace
}  // namespace installer
