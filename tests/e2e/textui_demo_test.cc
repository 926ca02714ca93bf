// The windowing kit on a real terminal: the example program in tmux, driven
// by keys, read back from the pane.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include "tests/e2e/tmux_session.h"

namespace {

class TextuiDemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!e2e::EnsureTmux(&why)) GTEST_SKIP() << why;
    program = e2e::BuildPath("platform/textui/textui_demo");
    ASSERT_EQ(access(program.c_str(), X_OK), 0) << "build textui_demo first: " << program;
  }
  std::string program;
};

TEST_F(TextuiDemoTest, MenuByAltKeyDialogFilledAndScreenReadBack) {
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start(program)) << s.Error();
  ASSERT_TRUE(s.WaitFor("Kit demo - Version 1.00")) << s.Capture();
  EXPECT_NE(s.Row(0).find("File  Edit"), std::string::npos);

  s.SendKey("M-e");  // Alt+E opens the Edit menu
  ASSERT_TRUE(s.WaitFor("Greeting...")) << s.Capture();
  EXPECT_TRUE(s.WaitFor("Ask for a name")) << s.Capture();  // the hint follows the highlighted item
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitFor("Greeting \u2550")) << s.Capture();
  EXPECT_NE(s.Capture().find("\u2554"), std::string::npos);  // cp437 frame drawn through Unicode

  s.SendText("Ann");  // replaces the selected "World"
  s.SendKeys({"Tab", "BTab", "End", "Tab", "Down", "Down", "Enter"});
  ASSERT_TRUE(s.WaitFor("Hello, Ann (Blue)!")) << s.Capture();
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitForGone("Hello, Ann (Blue)!")) << s.Capture();

  // The status line shows the last greeting as the Greeting item's hint.
  s.SendKey("M-e");
  EXPECT_TRUE(s.WaitFor("Last : Hello, Ann (Blue)")) << s.Capture();
  s.SendKey("Escape");

  s.SendKey("M-x");  // the status line's Alt+X ends the program at once
  EXPECT_EQ(s.WaitForExit(), 0) << s.Capture();
}

TEST_F(TextuiDemoTest, IdleRunCancelledThroughTheAbortQuestionAndCtrlKeysArrive) {
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start(program, {{"VESTRA_SCREEN", "mono"}})) << s.Error();
  ASSERT_TRUE(s.WaitFor("Kit demo")) << s.Capture();
  s.SendKey("F4");
  ASSERT_TRUE(s.WaitFor("Counting")) << s.Capture();
  s.SendKey("Escape");
  ASSERT_TRUE(s.WaitFor("Do you wish to abort this process?")) << s.Capture();
  s.SendKey("y");
  EXPECT_TRUE(s.WaitFor("Count Canceled!")) << s.Capture();
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitForGone("Count Canceled!")) << s.Capture();
  s.SendKey("C-s");  // flow control is off: Ctrl-S reaches the program
  EXPECT_TRUE(s.WaitFor("\u2550 About \u2550")) << s.Capture();
  s.SendKey("Escape");
  ASSERT_TRUE(s.WaitForGone("\u2550 About \u2550")) << s.Capture();
  s.SendKey("M-F2");
  EXPECT_TRUE(s.WaitFor("\u2550 About \u2550")) << s.Capture();
  s.SendKeys({"Escape", "M-x"});
  EXPECT_EQ(s.WaitForExit(), 0) << s.Capture();
}

TEST_F(TextuiDemoTest, TerminalIsRestoredAfterACrashSignal) {
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start(program)) << s.Error();
  ASSERT_TRUE(s.WaitFor("Kit demo")) << s.Capture();
  EXPECT_EQ(s.Format("#{alternate_on}"), "1");
  ASSERT_EQ(kill(s.ProgramPid(), SIGSEGV), 0);
  s.WaitForExit();
  EXPECT_EQ(s.Format("#{pane_dead}"), "1");
  // tmux does not always get to collect the status of a pane's program
  // (on a loaded machine the field can stay empty); when it does, it is the
  // signal sent.
  const std::string signal = s.Format("#{pane_dead_signal}");
  if (!signal.empty()) {
    EXPECT_EQ(signal, std::to_string(SIGSEGV));
  }
  EXPECT_EQ(s.Format("#{alternate_on}"), "0");
}

}  // namespace
