// What a new user meets first, with the real programs: a spreadsheet's
// file imported through Format > From Header on a real terminal, terminals
// too small for the screens or none at all, and newpractice on a path whose
// parents are missing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/e2e/tmux_session.h"
#include "tests/support/temp_dir.h"

namespace {

using e2e::BuildPath;
using e2e::RunCommand;
using e2e::ShellQuote;

// Runs the built programs as a user would, each test in a temporary directory of its own, and
// judges them by exit code, printed text and what the screen shows. NewPractice makes the data
// directory that qel and the patients tool then work on. Tests that need a terminal ask EnsureTmux
// first and skip with its reason when there is none.
class FirstRunTest : public ::testing::Test {
 protected:
  std::string NewPractice(const std::string& dir) {
    std::string out;
    // EXPECT and not ASSERT, because a gtest ASSERT returns nothing and cannot stand in a function
    // that returns a string; after a failure the test goes on.
    EXPECT_EQ(RunCommand(ShellQuote(BuildPath("tools/newpractice")) + " " + ShellQuote(dir), &out),
              0)
        << out;
    return out;
  }
  // Must stay above root_, which is initialised from it: members are built in the order they are
  // declared.
  testsupport::TempDir tmp_;
  std::string root_ = tmp_.Path();
};

TEST_F(FirstRunTest, SpreadsheetImportsThroughFromHeaderOnATerminal) {
  std::string why;
  if (!e2e::EnsureTmux(&why)) GTEST_SKIP() << why;
  const std::string data = root_ + "/data";
  NewPractice(data);
  // The unnamed stream closes at the end of the statement, so the sheet is written out before qel
  // starts.
  std::ofstream(data + "/sheet.csv", std::ios::binary)
      << "Chart Number,Surname,Forename,DOB,Notes\r\n"
         "S-1,Quillfeather,Ada,1950-02-01,first\r\n"
         "S-2,Marrowby,Bob,1962-07-04,\r\n";

  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start(BuildPath("qel/qel"), {}, 80, 25, data)) << s.Error();
  ASSERT_TRUE(s.WaitFor("Alt+I")) << s.Capture();
  // Shortcuts straight from the open Go! menu; the name goes to the dialog whole.
  s.SendKey("M-t");
  ASSERT_TRUE(s.WaitFor("Select Text File")) << s.Capture();
  s.SendText("sheet.csv");
  s.SendKey("Enter");
  // Waiting for the dialog to go keeps the next shortcut from reaching it.
  ASSERT_TRUE(s.WaitForGone("Select Text File")) << s.Capture();
  s.SendKey("M-d");
  ASSERT_TRUE(s.WaitFor("Select Conversion Type")) << s.Capture();
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitForGone("Select Conversion Type")) << s.Capture();
  s.SendKey("M-h");
  ASSERT_TRUE(s.WaitFor("Format from the header of")) << s.Capture();
  EXPECT_NE(s.Capture().find("column 5 (Notes)"), std::string::npos) << s.Capture();
  s.SendKey("Enter");
  s.SendKey("M-i");
  ASSERT_TRUE(s.WaitFor("Import Completed!")) << s.Capture();
  EXPECT_NE(s.Capture().find("2 patients added"), std::string::npos) << s.Capture();
  s.SendKey("Enter");
  s.SendKey("M-x");
  EXPECT_EQ(s.WaitForExit(), 0) << s.Capture();

  std::string out;
  ASSERT_EQ(RunCommand(ShellQuote(BuildPath("tools/patients")) + " list " + ShellQuote(data), &out),
            0);
  EXPECT_NE(out.find("Quillfeather, Ada"), std::string::npos) << out;
  // The sheet's 1950-02-01 is listed month first; with day and month swapped it would read
  // 01/02/1950.
  EXPECT_NE(out.find("02/01/1950"), std::string::npos) << out;
  EXPECT_NE(out.find("Marrowby, Bob"), std::string::npos) << out;
  EXPECT_EQ(out.find("Surname"), std::string::npos) << out;  // the header is no patient
}

TEST_F(FirstRunTest, TerminalsTooSmallOrNoneAreNamed) {
  // Without a terminal: one line, and the exit code of a run that did nothing.
  std::string out;
  EXPECT_EQ(RunCommand(ShellQuote(BuildPath("installer/install")) + " </dev/null", &out), 5);
  EXPECT_EQ(out, "install needs a terminal of 80x25 or more: start it in one\n");
  const std::string data = root_ + "/data";
  NewPractice(data);
  EXPECT_EQ(RunCommand("cd " + ShellQuote(data) + " && " + ShellQuote(BuildPath("qel/qel")) +
                           " </dev/null",
                       &out),
            1);
  // A failed cd may give 1 as well, so the message has to show that qel itself ran.
  EXPECT_NE(out.find("qel needs a terminal for its screens"), std::string::npos) << out;

  std::string why;
  if (!e2e::EnsureTmux(&why)) GTEST_SKIP() << why;
  struct Case {
    const char* program;
    int exit;
  };
  for (const Case& c : {Case{"qel/qel", 1}, Case{"installer/install", 5}}) {
    e2e::TmuxSession s;
    // The line and the exit code are read from files: a pane that dies at
    // once may show neither.
    const std::string err = root_ + "/err", rc = root_ + "/rc";
    // Both cases share these names: a code of 1 left by qel would be taken at once for the
    // installer's, where 5 is expected.
    std::remove(err.c_str());
    std::remove(rc.c_str());
    // The code is written under another name and then moved, so the loop below never finds the
    // file there but still empty.
    const std::string command = ShellQuote(BuildPath(c.program)) + " 2>" + ShellQuote(err) +
                                "; echo $? >" + ShellQuote(rc) + ".new; mv " + ShellQuote(rc) +
                                ".new " + ShellQuote(rc);
    ASSERT_TRUE(s.Start(command, {}, 80, 24, data)) << s.Error();
    std::string code;
    // Waits 500 times 10 ms, about five seconds; after that the code is still empty and the
    // comparison fails.
    for (int tries = 0; tries < 500 && code.empty(); ++tries) {
      std::getline(std::ifstream(rc), code);
      if (code.empty()) usleep(10000);
    }
    EXPECT_EQ(code, std::to_string(c.exit)) << c.program;
    std::string line;
    std::getline(std::ifstream(err), line);
    EXPECT_NE(line.find("needs a terminal of 80x25 or more; this one is 80x24"), std::string::npos)
        << c.program << ": " << line;
  }
}

TEST_F(FirstRunTest, NewpracticeMakesMissingParentsOrNamesTheOneInTheWay) {
  const std::string deep = root_ + "/srv/practice/data";
  EXPECT_NE(NewPractice(deep).find("Created the data directory " + deep), std::string::npos);
  EXPECT_EQ(access((deep + "/Chart__2.DAT").c_str(), F_OK), 0);

  std::ofstream(root_ + "/plain");
  std::string out;
  EXPECT_EQ(RunCommand(ShellQuote(BuildPath("tools/newpractice")) + " " +
                           ShellQuote(root_ + "/plain/x/data"),
                       &out),
            1);
  // The path asked for is plain/x/data, but the message must name plain, the parent that blocks
  // it.
  EXPECT_EQ(out, "newpractice: cannot create the directory " + root_ +
                     "/plain (a file of that name is in the way), which " + root_ +
                     "/plain/x/data needs\n");
}

}  // namespace
