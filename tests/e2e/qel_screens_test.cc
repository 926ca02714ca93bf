// qel on a real terminal: started in tmux, driven by keys, read back from
// the pane; the files it writes read back too.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/e2e/tmux_session.h"
#include "tests/support/temp_dir.h"

namespace {

class QelScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!e2e::EnsureTmux(&why)) GTEST_SKIP() << why;
    program = e2e::BuildPath("qel/qel");
    ASSERT_EQ(access(program.c_str(), X_OK), 0) << "build qel first: " << program;
    const std::string newPractice = e2e::BuildPath("tools/newpractice");
    ASSERT_EQ(access(newPractice.c_str(), X_OK), 0) << "build newpractice first: " << newPractice;
    workDir = tempRoot + "/data";
    // qel starts on the database of a new practice: its tables and field names.
    std::string output;
    ASSERT_EQ(
        e2e::RunCommand(e2e::ShellQuote(newPractice) + " " + e2e::ShellQuote(workDir), &output), 0)
        << output;
  }
  std::string program;
  testsupport::TempDir tmp_;
  std::string tempRoot = tmp_.Path();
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

// The whole interactive exchange on a practice with patients: the text file
// and the conversion type selected, a new format put together and saved,
// an import, then an export of everything into another text file.
TEST_F(QelScreensTest, SelectFormatSaveImportThenExport) {
  const std::string demo = tempRoot + "/demo";
  std::string output;
  ASSERT_EQ(e2e::RunCommand(e2e::ShellQuote(e2e::BuildPath("tools/newpractice")) + " " +
                                e2e::ShellQuote(demo) + " --demo-patients 5",
                            &output),
            0)
      << output;
  std::ofstream(demo + "/IN.TXT", std::ios::binary)
      << "\"T-1\",\"Tmuxon\",\"Ada\",\"1/2/1999\"\r\n\"T-2\",\"Tmuxon\",\"Bob\",\"3/4/2000\"\r\n";

  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start(program, {{"VESTRA_DRIVES", "C=" + demo}}, 80, 25, demo)) << s.Error();
  ASSERT_TRUE(s.WaitFor("Import              Alt+I")) << s.Capture();
  // Each menu that drops down after a choice is closed before the next key:
  // an Esc right before a function key would make it Alt+key.
  auto closeMenu = [&](const std::string& item) {
    s.SendKey("Escape");
    ASSERT_TRUE(s.WaitForGone(item)) << s.Capture();
  };
  auto selectText = [&](const std::string& name) {
    s.SendKey("M-t");
    ASSERT_TRUE(s.WaitFor("Select Text File")) << s.Capture();
    s.SendText(name);
    s.SendKey("Enter");
    // Shown as chosen: the host path, with the text kind beside it.
    ASSERT_TRUE(s.WaitFor(") : " + demo + "/" + name)) << s.Capture();
    closeMenu("Data    Alt+D");
  };
  closeMenu("Import              Alt+I");

  selectText("IN.TXT");
  // Twice: the second choice builds the database side anew over the tables
  // the first one opened.
  for (int time = 0; time < 2; ++time) {
    s.SendKey("M-d");
    ASSERT_TRUE(s.WaitFor("Select Conversion Type")) << s.Capture();
    EXPECT_NE(s.Capture().find("VESTRA 1.0"), std::string::npos);
    s.SendKey("Enter");
    ASSERT_TRUE(s.WaitForGone("Select Conversion Type")) << s.Capture();
    ASSERT_TRUE(s.WaitFor("Data    Alt+D")) << s.Capture();
    closeMenu("Data    Alt+D");
  }

  // Format > New; each field appended from the top of the field list, where
  // a new practice names them in this order.
  // The editor opens on the name line: the name is typed at once.
  s.SendKey("F7");
  ASSERT_TRUE(s.WaitFor("Edit Format")) << s.Capture();
  s.SendText("Tmux test");
  const std::pair<int, std::string> fields[] = {
      {1, "Chart Number"}, {3, "Last Name"}, {4, "First Name"}, {29, "Visit Date"}};
  for (const auto& [index, name] : fields) {
    s.SendKey("M-a");
    ASSERT_TRUE(s.WaitFor("Select Field")) << s.Capture();
    s.SendKey("C-PPage");  // Select Field opens on its list
    for (int i = 0; i < index; ++i) s.SendKey("Down");
    s.SendKey("Enter");
    ASSERT_TRUE(s.WaitForGone("Select Field")) << s.Capture();
    EXPECT_NE(s.Capture().find("\u2551   " + name), std::string::npos) << name << "\n"
                                                                       << s.Capture();
  }
  s.SendKey("M-k");
  ASSERT_TRUE(s.WaitFor("Format : Tmux test")) << s.Capture();
  closeMenu("Save As...");

  s.SendKey("M-F2");
  ASSERT_TRUE(s.WaitFor("Select Format File")) << s.Capture();
  s.SendText("TMUX.FMT");
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitForGone("Select Format File")) << s.Capture();
  closeMenu("Save As...");

  // A conversion ends with its box; OK on it, and the Go! menu is closed.
  auto convert = [&](const std::string& key, const std::string& completed) {
    s.SendKey(key);
    ASSERT_TRUE(s.WaitFor(completed, 20000)) << s.Capture();
    s.SendKey("Enter");
    ASSERT_TRUE(s.WaitForGone(completed)) << s.Capture();
    closeMenu("Import              Alt+I");
  };
  convert("M-i", "Import Completed!");
  selectText("OUT.TXT");
  convert("M-e", "Export Completed!");
  // The same export as CSV, the kind chosen from the Select menu.
  selectText("OUT.CSV");
  s.SendKey("M-k");
  ASSERT_TRUE(s.WaitFor("Select Text Kind")) << s.Capture();
  s.SendKeys({"Down", "Enter"});
  ASSERT_TRUE(s.WaitForGone("Select Text Kind")) << s.Capture();
  // CSV asks the encoding a file is read in; the first, detection, stays.
  ASSERT_TRUE(s.WaitFor("Select CSV Encoding")) << s.Capture();
  EXPECT_NE(s.Capture().find("Windows-1250"), std::string::npos) << s.Capture();
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitForGone("Select CSV Encoding")) << s.Capture();
  closeMenu("Data    Alt+D");
  convert("M-e", "Export Completed!");
  // A spreadsheet's file in, the kind still CSV: its line of field names is
  // skipped, its unquoted and doubled-quote values land in their fields.
  std::ofstream(demo + "/SHEET.CSV", std::ios::binary)
      << "Chart Number,Last Name,First Name,Visit Date\r\nT-3,\"O\"\"Sheet\",Cy,2001-02-03\r\n";
  selectText("SHEET.CSV");
  convert("M-i", "Import Completed!");
  s.SendKey("M-x");
  EXPECT_EQ(s.WaitForExit(), 0) << s.Capture();

  std::ifstream in(demo + "/OUT.TXT", std::ios::binary);
  std::stringstream exported;
  exported << in.rdbuf();
  // Both patients, in name order among the demo patients, dates as exported.
  EXPECT_NE(exported.str().find("\"T-1\",\"Tmuxon\",\"Ada\",\"01/02/1999\"\r\n"
                                "\"T-2\",\"Tmuxon\",\"Bob\",\"03/04/2000\"\r\n"),
            std::string::npos)
      << exported.str();
  std::ifstream csvIn(demo + "/OUT.CSV", std::ios::binary);
  std::stringstream csv;
  csv << csvIn.rdbuf();
  EXPECT_EQ(csv.str().rfind("\xEF\xBB\xBF"
                            "Chart Number,Last Name,First Name,Visit Date\r\n",
                            0),
            0u)
      << csv.str();
  EXPECT_NE(csv.str().find("T-1,Tmuxon,Ada,1999-01-02\r\nT-2,Tmuxon,Bob,2000-03-04\r\n"),
            std::string::npos)
      << csv.str();
  std::string shown;
  EXPECT_EQ(e2e::RunCommand(e2e::ShellQuote(e2e::BuildPath("tools/patients")) + " show " +
                                e2e::ShellQuote(demo) + " T-3",
                            &shown),
            0)
      << shown;
  EXPECT_NE(shown.find("  Last Name: O\"Sheet\n  First Name: Cy\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("  Visit Date: 02/03/2001\n"), std::string::npos) << shown;
  EXPECT_TRUE(std::ifstream(demo + "/TMUX.FMT").good());
  EXPECT_EQ(e2e::RunCommand(
                e2e::ShellQuote(e2e::BuildPath("tools/rmtool")) + " check " + e2e::ShellQuote(demo),
                &output),
            0)
      << output;
}

}  // namespace
