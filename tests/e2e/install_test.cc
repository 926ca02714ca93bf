// The installer on a real terminal: a package folder made by
// scripts/package.sh from the built programs, installed into a temporary
// drive C: through the drive map, driven by keys in tmux.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/e2e/tmux_session.h"
#include "tests/support/host_files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  return testsupport::ReadHostFile(path);
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!e2e::EnsureTmux(&why)) GTEST_SKIP() << why;
    pkg_ = root_ / "pkg";
    c_ = root_ / "c";
    fs::create_directories(c_);
    const char* build = std::getenv("VESTRA_BUILD_DIR");
    build_ = build && *build ? build : "build";
    std::string out;
    ASSERT_EQ(e2e::RunCommand("scripts/package.sh " + e2e::ShellQuote(build_) + " " +
                                  e2e::ShellQuote(pkg_.string()),
                              &out),
              0)
        << out;
  }
  // Starts the installer from the package folder through the drive map. The
  // exit code is taken from a file the shell writes: tmux does not always
  // learn a pane's exit status.
  bool Start(e2e::TmuxSession& s) {
    const std::string drives = "C=" + c_.string() + ";A=" + pkg_.string();
    const std::string command = "cd " + e2e::ShellQuote(pkg_.string()) +
                                " && ./install; echo $? > " +
                                e2e::ShellQuote((root_ / "status").string());
    return s.Start(command, {{"VESTRA_DRIVES", drives}}, 80, 25, pkg_.string());
  }
  int ExitCode(int timeoutMs) {
    const fs::path status = root_ / "status";
    for (int waited = 0; waited < timeoutMs; waited += 20) {
      const std::string text = ReadFile(status);
      if (!text.empty() && text.back() == '\n') return std::atoi(text.c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  std::string build_;
  testsupport::TempDir tmp_;
  fs::path root_ = tmp_.Path(), pkg_, c_;
};

TEST_F(InstallTest, DisclaimerTitleDialogNetworkCtrlSInstalls) {
  for (const char* name : {"install", "Install.HLP", "VESTRA.ZIP"}) {
    ASSERT_TRUE(fs::exists(pkg_ / name)) << name;
  }
  e2e::TmuxSession s;
  ASSERT_TRUE(Start(s)) << s.Error();
  ASSERT_TRUE(s.WaitFor("DISCLAIMER")) << s.Capture();
  EXPECT_TRUE(s.WaitFor("Press any key to continue . . .")) << s.Capture();
  s.SendKey("Escape");  // any key: it does not reach the dialog

  ASSERT_TRUE(s.WaitFor("Install to      C:\\VESTRA")) << s.Capture();
  EXPECT_NE(s.Row(0).find("VESTRA 1.0 Installation"), std::string::npos) << s.Capture();
  EXPECT_NE(s.Row(1).find("\u2591\u2591\u2591"), std::string::npos);  // the shaded background
  EXPECT_NE(s.Row(18).find("Install <Ctrl-S>"), std::string::npos) << s.Capture();
  EXPECT_NE(s.Row(24).find("Enter drive and name of directory"), std::string::npos);

  s.SendKey("Tab");
  ASSERT_TRUE(s.WaitFor("Highlight the type of Local Area Network")) << s.Capture();
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitFor("Alloy NTNX")) << s.Capture();
  s.SendKeys({"Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(s.WaitFor("Type of Network 3Com / PC-NET / MS-NET / PC LAN / Lantastic"))
      << s.Capture();
  s.SendKey("C-s");
  EXPECT_EQ(ExitCode(30000), 2) << s.Capture();

  const fs::path target = c_ / "VESTRA";
  EXPECT_EQ(ReadFile(target / "qel"), ReadFile(fs::path(build_) / "qel/qel"));
  EXPECT_TRUE(fs::is_regular_file(target / "DOCS" / "README.md"));
  // The programs come out executable, the documents do not.
  const auto executable = [](const fs::path& path) {
    return (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none;
  };
  for (const char* program : {"qel", "rmtool", "newpractice"})
    EXPECT_TRUE(executable(target / program)) << program;
  EXPECT_FALSE(executable(target / "DOCS" / "README.md"));
  EXPECT_TRUE(fs::is_regular_file(target / "NEWDATA" / "Chart__2.DAT"));
  const std::string loop = ReadFile(target / "VESTRA.BAT");
  EXPECT_NE(loop.find("\r\n_VESTRA /n-3 %1 %2 %3 %4 %5 %6 %7 %8 %9 \r\n"), std::string::npos)
      << loop;
  EXPECT_NE(loop.find("\r\nqel /n-3 %1 %2 %3 %4 %5 %6 %7 %8 %9 \r\n"), std::string::npos);
  EXPECT_NE(ReadFile(c_ / "VESTRA.BAT").find("CHDIR C:\\VESTRA\r\n"), std::string::npos);
  EXPECT_EQ(ReadFile(pkg_ / "Conv.bat"), "@ECHO OFF\r\nC:\r\nCHDIR C:\\VESTRA\r\nVESTRA\r\n");
}

TEST_F(InstallTest, HelpOpensFromTheDialogAndEscLeavesIt) {
  e2e::TmuxSession s;
  ASSERT_TRUE(Start(s)) << s.Error();
  ASSERT_TRUE(s.WaitFor("DISCLAIMER")) << s.Capture();
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitFor("Install to")) << s.Capture();
  s.SendKey("F1");
  ASSERT_TRUE(s.WaitFor("This screen copies VESTRA 1.0")) << s.Capture();
  EXPECT_TRUE(s.WaitFor("ESC=Quit")) << s.Capture();
  s.SendKey("Escape");
  ASSERT_TRUE(s.WaitForGone("This screen copies VESTRA 1.0")) << s.Capture();
  EXPECT_TRUE(s.WaitFor("Enter drive and name of directory")) << s.Capture();
  s.SendKey("Escape");
  EXPECT_EQ(ExitCode(10000), 5) << s.Capture();
  EXPECT_TRUE(fs::is_empty(c_));
}

}  // namespace
