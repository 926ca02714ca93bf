// qel on a real terminal: started in tmux with no switches, driven by keys,
// read back from the pane.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "tests/e2e/tmux_session.h"

namespace {

class QelScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!e2e::EnsureTmux(&why)) GTEST_SKIP() << why;
    program = e2e::BuildPath("exchanger/qel");
    ASSERT_EQ(access(program.c_str(), X_OK), 0) << "build qel first: " << program;
    const std::string newPractice = e2e::BuildPath("tools/newpractice");
    ASSERT_EQ(access(newPractice.c_str(), X_OK), 0) << "build newpractice first: " << newPractice;
    char pattern[] = "/tmp/qel_e2e_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    tempRoot = pattern;
    workDir = tempRoot + "/data";
    // qel starts on the database of a new practice: its tables and field names.
    std::string output;
    ASSERT_EQ(
        e2e::RunCommand(e2e::ShellQuote(newPractice) + " " + e2e::ShellQuote(workDir), &output), 0)
        << output;
  }
  void TearDown() override {
    if (!tempRoot.empty()) e2e::RunCommand("rm -rf " + e2e::ShellQuote(tempRoot));
  }
  std::string program;
  std::string tempRoot;
  std::string workDir;
};

TEST_F(QelScreensTest, GoMenuOpenAtStartFormatNewAsksForDataAltXQuits) {
  e2e::TmuxSession s;
  // No /B-: no conversion type is selected.
  ASSERT_TRUE(s.Start(program, {{"VESTRA_DRIVES", "C=" + workDir}}, 80, 25, workDir)) << s.Error();

  // The Go! menu drops down before the first key.
  ASSERT_TRUE(s.WaitFor("Alt+I")) << s.Capture();
  EXPECT_NE(s.Row(0).find("Go!  Select  Format"), std::string::npos) << s.Capture();
  EXPECT_NE(s.Capture().find("Export"), std::string::npos);
  EXPECT_NE(s.Capture().find("QEL (Quellbridge) - Version 1.00"), std::string::npos);

  // Right to the Format menu, then New.
  s.SendKeys({"Right", "Right"});
  ASSERT_TRUE(s.WaitFor("Save As...")) << s.Capture();
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitFor("Sorry, you must first select a DATA format")) << s.Capture();
  EXPECT_NE(s.Capture().find("before continuing with this process!"), std::string::npos);

  // OK closes the message and the Format menu drops down again.
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitForGone("Sorry, you must first select")) << s.Capture();
  EXPECT_TRUE(s.WaitFor("Save As...")) << s.Capture();

  s.SendKey("M-x");
  EXPECT_EQ(s.WaitForExit(), 0) << s.Capture();
}

}  // namespace
