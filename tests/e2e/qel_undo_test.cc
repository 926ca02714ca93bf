// The undo of imports and their preview, with the real programs: each case
// imports into a new practice, does what a practice might do next, and
// undoes; the tables are compared by what an export of them gives.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/format_file_writer.h"
#include "tests/e2e/qel_data_test.h"
#include "tests/e2e/tmux_session.h"
#include "tests/support/host_files.h"

namespace {

namespace fs = std::filesystem;

// Chart number, family name, given name, address, visit date, first
// diagnosis code: their places in the field list of a new practice.
const std::vector<uint16_t> kFormat = {1, 3, 4, 5, 29, 113};

std::map<std::string, std::string> Tables(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string ext = entry.path().extension().string();
    if (ext == ".DAT" || ext == ".IX" || ext == ".DIA")
      files[entry.path().filename().string()] = testsupport::ReadHostFile(entry.path().string());
  }
  return files;
}

class QelUndoTest : public e2e::QelDataTest {
 public:
  void SetUp() override {
    e2e::QelDataTest::SetUp();
    if (HasFatalFailure()) return;
    std::string out;
    ASSERT_EQ(e2e::RunCommand(e2e::ShellQuote(newpractice_) + " " + e2e::ShellQuote(data_) +
                                  " --demo-patients 12",
                              &out),
              0)
        << out;
    e2e::WriteFormat(data_ + "/UNDO.FMT", "Undo test", kFormat);
    // The first demo patient moves and gets a visit; a new patient comes
    // with two visits, the second line finding the patient the first added.
    // Chart number, family and given name of the first patient exported.
    const std::string exported = Export();
    size_t end = 0;
    for (int i = 0; i < 3; ++i) end = exported.find(',', end + 1);
    const std::string first = exported.substr(0, end);
    Write("UPDATE.TXT", first +
                            ",\"101 Moved Street\",\"1/2/2003\",\"U100.0\"\r\n"
                            "\"N-1\",\"Newman\",\"Ann\",\"1 New Rd\",\"3/4/2003\",\"U110.0\"\r\n"
                            "\"N-1\",\"Newman\",\"Ann\",\"1 New Rd\",\"5/6/2003\",\"U120.0\"\r\n");
    Write("UPDATE2.TXT", first +
                             ",\"202 Second Street\",\"\",\"\"\r\n"
                             "\"N-2\",\"Secondo\",\"Bo\",\"2 New Rd\",\"3/4/2004\",\"U130.0\"\r\n");
    firstChart_ = first;
  }

  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(data_ + "/" + name, std::ios::binary) << text;
  }
  // qel in the data directory, without a terminal: its exit code, and its
  // output in out_.
  int Qel(const std::string& args, const std::string& env = "") {
    const int code = e2e::RunCommand("cd " + e2e::ShellQuote(data_) + " && " + env + " " +
                                         e2e::ShellQuote(qel_) + " " + args +
                                         " '/b-VESTRA 1.0' /f-UNDO.FMT </dev/null",
                                     &out_);
    return code;
  }
  int Import(const std::string& file, const std::string& more = "", const std::string& env = "") {
    return Qel("/a-i /t-" + file + " " + more, env);
  }
  int Undo(const std::string& more = "") { return Qel("/a-u " + more); }
  std::string Export() {
    Qel("/a-e /t-OUT.TXT");
    return testsupport::ReadHostFile(data_ + "/OUT.TXT");
  }
  std::string Check() {
    std::string out;
    e2e::RunCommand(e2e::ShellQuote(rmtool_) + " check " + e2e::ShellQuote(data_), &out);
    return out;
  }

  std::string UndoFile() const { return data_ + "/QELU0001.UND"; }
  const std::string& DataDir() const { return data_; }
  const std::string& QelPath() const { return qel_; }

  std::string out_;
  std::string firstChart_;
};

struct UndoCase {
  const char* name;
  // What happens between the export taken as "before" and the last undo.
  std::function<void(QelUndoTest&)> steps;
  int undoExit;
  const char* said;      // in the last undo's output
  bool backToBefore;     // the tables are as before the steps, or as the undo found them
  bool damaged = false;  // rmtool check reports the undo file too
};

void PrintTo(const UndoCase& c, std::ostream* os) {
  *os << c.name;
}

class UndoCases : public QelUndoTest, public ::testing::WithParamInterface<UndoCase> {};

const UndoCase kCases[] = {
    {"Clean", [](QelUndoTest& t) { ASSERT_EQ(t.Import("UPDATE.TXT"), 0); }, 0,
     "1 patient restored, 1 added patient removed", true},
    {"TwoUndosInARow",
     [](QelUndoTest& t) {
       ASSERT_EQ(t.Import("UPDATE.TXT"), 0);
       ASSERT_EQ(t.Import("UPDATE2.TXT"), 0);
       ASSERT_EQ(t.Undo(), 0);
       EXPECT_NE(t.out_.find("UPDATE2.TXT"), std::string::npos) << t.out_;
     },
     0, "UPDATE.TXT", true},
    {"TwoStations",
     [](QelUndoTest& t) {
       ASSERT_EQ(t.Import("UPDATE.TXT", "/n-2 /w-1"), 0);
       ASSERT_EQ(t.Import("UPDATE2.TXT", "/n-2 /w-2"), 0);
       // Station 1 takes back the last import, station 2's, then its own.
       ASSERT_EQ(t.Undo("/n-2 /w-1"), 0);
       EXPECT_NE(t.out_.find("UPDATE2.TXT"), std::string::npos) << t.out_;
     },
     0, "UPDATE.TXT", true},
    {"NothingToUndo", [](QelUndoTest&) {}, 1, "There is no import to undo", true},
    {"ChangedSince",
     [](QelUndoTest& t) {
       ASSERT_EQ(t.Import("UPDATE.TXT"), 0);
       t.Write("OTHER.TXT", "\"N-1\",\"Newman\",\"Ann\",\"9 Other Rd\",\"\",\"\"\r\n");
       ASSERT_EQ(t.Import("OTHER.TXT", "", "VESTRA_UNDO=off"), 0);
       EXPECT_NE(t.out_.find("no undo data kept (VESTRA_UNDO=off)"), std::string::npos) << t.out_;
     },
     1, "Newman, Ann (chart N-1): added by the import and changed since", false},
    {"AddedPatientHasANewVisit",
     [](QelUndoTest& t) {
       ASSERT_EQ(t.Import("UPDATE.TXT"), 0);
       t.Write("VISIT.TXT", "\"N-1\",\"Newman\",\"Ann\",\"1 New Rd\",\"7/8/2003\",\"U140.0\"\r\n");
       ASSERT_EQ(t.Import("VISIT.TXT", "", "VESTRA_UNDO=off"), 0);
     },
     1, "a visit was stored for the patient since", false},
    {"DamagedUndoFile",
     [](QelUndoTest& t) {
       ASSERT_EQ(t.Import("UPDATE.TXT"), 0);
       std::fstream f(t.UndoFile(), std::ios::in | std::ios::out | std::ios::binary);
       f.seekp(400);
       f.put('\x55');
     },
     1, "QELU0001.UND entry", false, true},
    {"UndoFileOfAnotherDirectory",
     [](QelUndoTest& t) {
       // The same import into a copy of the practice: its undo file is not
       // this directory's.
       const std::string other = t.DataDir() + ".other";
       fs::copy(t.DataDir(), other, fs::copy_options::recursive);
       ASSERT_EQ(
           e2e::RunCommand("cd " + e2e::ShellQuote(other) + " && " + e2e::ShellQuote(t.QelPath()) +
                           " /a-i /t-UPDATE.TXT '/b-VESTRA 1.0' /f-UNDO.FMT </dev/null"),
           0);
       fs::copy_file(other + "/QELU0001.UND", t.UndoFile());
       fs::remove_all(other);
     },
     1, "was written for the data directory", false, true},
    {"CutUndoFile",
     [](QelUndoTest& t) {
       ASSERT_EQ(t.Import("UPDATE.TXT"), 0);
       fs::resize_file(t.UndoFile(), fs::file_size(t.UndoFile()) - 9);
     },
     1, "is cut short in entry", false, true},
};

TEST_P(UndoCases, UndoesOrRefusesChangingNothing) {
  const UndoCase& c = GetParam();
  const std::string before = Export();
  ASSERT_FALSE(before.empty());
  c.steps(*this);
  ASSERT_FALSE(HasFatalFailure());
  const std::string found = Export();
  const auto tables = Tables(data_);
  EXPECT_EQ(Undo(), c.undoExit) << out_;
  EXPECT_NE(out_.find(c.said), std::string::npos) << out_;
  if (c.backToBefore) {
    EXPECT_EQ(Export(), before);
  } else {
    EXPECT_TRUE(Tables(data_) == tables) << "a refused undo changed a table";
    EXPECT_EQ(Export(), found);
  }
  if (c.damaged)
    EXPECT_NE(Check().find("problem: undo data: QELU0001.UND: "), std::string::npos) << Check();
  else
    EXPECT_EQ(Check(), data_ + ": clean\n");
}

INSTANTIATE_TEST_SUITE_P(, UndoCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An import killed half-way, repaired as rmtool check advises, is undone
// to the state before it, and rmtool undo-list says it did not end.
TEST_F(QelUndoTest, AKilledImportRebuiltIsUndoneToTheStateBefore) {
  constexpr int kLines = 12000;
  {
    std::ofstream in(data_ + "/BIG.TXT", std::ios::binary);
    for (int i = 1; i <= kLines; ++i) {
      char line[128];
      std::snprintf(
          line, sizeof line,
          "\"K-%06d\",\"Family%05d\",\"Given\",\"%d Road\",\"%d/%d/1998\",\"U%03d.0\"\r\n", i,
          i % 977, i, 1 + i % 12, 1 + i % 28, i % 1000);
      in << line;
    }
    // The demo patients change too, at the end of the file.
    in << firstChart_ << ",\"Late Street\",\"\",\"\"\r\n";
  }
  const std::string before = Export();
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string command =
        "cd " + e2e::ShellQuote(data_) + " && exec " + e2e::ShellQuote(qel_) +
        " /a-i /t-BIG.TXT '/b-VESTRA 1.0' /f-UNDO.FMT </dev/null >/dev/null 2>&1";
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  bool killed = false;
  std::error_code ec;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (fs::file_size(data_ + "/Chart__2.DAT", ec) >= static_cast<uintmax_t>(kLines / 3) * 512) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      killed = WIFSIGNALED(status);
      break;
    }
    usleep(200);
  }
  if (!killed) GTEST_SKIP() << "the import ended before it could be killed";

  std::string out;
  e2e::RunCommand(e2e::ShellQuote(rmtool_) + " undo-list " + e2e::ShellQuote(data_), &out);
  EXPECT_NE(out.find("BIG.TXT"), std::string::npos) << out;
  EXPECT_NE(out.find("did not end"), std::string::npos) << out;
  EXPECT_EQ(e2e::RunCommand(e2e::ShellQuote(rmtool_) + " rebuild " + e2e::ShellQuote(data_), &out),
            0)
      << out;
  EXPECT_EQ(Undo(), 0) << out_;
  EXPECT_NE(out_.find("did not end"), std::string::npos) << out_;
  EXPECT_EQ(Export(), before);
  EXPECT_EQ(Check(), data_ + ": clean\n");
}

// A preview changes no byte of any table, names what the import adds and
// changes, and gives the account the import then gives.
TEST_F(QelUndoTest, APreviewChangesNothingAndGivesTheImportsAccount) {
  // Another station's import and undo leave this station's table slots
  // marked: not even its own bookkeeping is written by a preview.
  ASSERT_EQ(Import("UPDATE.TXT", "/n-2 /w-2"), 0) << out_;
  ASSERT_EQ(Undo("/n-2 /w-2"), 0) << out_;
  const auto marked = Tables(data_);
  ASSERT_EQ(Qel("/n-2 /w-1 /a-p /t-UPDATE.TXT"), 0) << out_;
  EXPECT_TRUE(Tables(data_) == marked) << "a preview on a station changed a table file";

  const auto tables = Tables(data_);
  const std::string csv = work_ + "/changes.csv";
  ASSERT_EQ(Qel("/a-p /t-UPDATE.TXT /p-" + e2e::ShellQuote(csv)), 0) << out_;
  const std::string preview = out_;
  EXPECT_TRUE(Tables(data_) == tables) << "the preview changed a table";
  EXPECT_FALSE(fs::exists(data_ + "/QELU0001.UND"));
  for (const char* said :
       {"Kind DOS text, code page 437, separator \",\", dates month first",
        "    Address = \"101 Moved Street\"",
        "1 patient to add, 1 patient to change:", "  added: chart N-1  Newman, Ann  (line 2)",
        " -> 101 Moved Street", "    Visit Date: (empty) -> 01/02/2003"})
    EXPECT_NE(preview.find(said), std::string::npos) << said << " not in:\n" << preview;
  const std::string rows = testsupport::ReadHostFile(csv);
  EXPECT_EQ(rows.rfind("\"chart\",\"field\",\"old value\",\"new value\"\r\n", 0), 0u) << rows;
  EXPECT_NE(rows.find("\"Address\","), std::string::npos) << rows;

  ASSERT_EQ(Import("UPDATE.TXT"), 0) << out_;
  // Only the import keeps undo data, and says so after its account.
  EXPECT_NE(out_.find("\nUndo data kept: QELU0001.UND, "), std::string::npos) << out_;
  const std::string account = e2e::WithoutUndoLine(out_.substr(out_.find("Import Completed!")));
  std::string shown;
  std::istringstream lines(account);
  for (std::string line; std::getline(lines, line);) shown += "  " + line + "\n";
  EXPECT_NE(preview.find("The import would give:\n" + shown), std::string::npos)
      << shown << "not in:\n"
      << preview;

  // A file the import refuses is refused by the preview in the same words.
  ASSERT_EQ(Import("MISSING.TXT"), 1);
  const std::string refused = out_.substr(out_.find("Import Failed!"));
  EXPECT_EQ(Qel("/a-p /t-MISSING.TXT"), 1);
  EXPECT_NE(out_.find(refused), std::string::npos) << out_;
}

// What a line changes of a physician is listed with the line's patient,
// also on a line whose chart stays as it is and on a line of a patient an
// earlier line added (listed, not counted as changed).
TEST_F(QelUndoTest, APreviewListsThePhysicianValuesOfEveryLine) {
  // Chart number, family and given name, the physician's family and given
  // name and city.
  e2e::WriteFormat(data_ + "/UNDO.FMT", "Physicians", {1, 3, 4, 43, 44, 47});
  Write("DOCS.TXT", "\"N-1\",\"Newman\",\"Ann\",\"Newdoc\",\"Bea\",\"Lakedale\"\r\n" +
                        firstChart_ + ",\"Newdoc\",\"Bea\",\"Redfield\"\r\n" +
                        "\"N-1\",\"Newman\",\"Ann\",\"Newdoc\",\"Bea\",\"Ashford\"\r\n");
  ASSERT_EQ(Qel("/a-p /t-DOCS.TXT"), 0) << out_;
  e2e::ExpectSaidInOrder(out_, {"1 patient to add, 1 patient to change:\n",
                                "  added: chart N-1  Newman, Ann  (line 1)\n",
                                "    Physician City: (empty) -> Lakedale\n",
                                "    Physician City: Lakedale -> Redfield\n",
                                "  changed: chart N-1  Newman, Ann  (line 3)\n"
                                "    Physician City: Redfield -> Ashford\n"});
}

// On the screens: Go! > Preview lists the changes and starts the import
// from its list; Go! > Undo Last Import lists the patients it restores and
// removes, asks, then takes the import back.
TEST_F(QelUndoTest, OnTheScreensAPreviewStartsTheImportAndUndoTakesItBack) {
  std::string why;
  if (!e2e::EnsureTmux(&why)) GTEST_SKIP() << why;
  const std::string before = Export();
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start(e2e::ShellQuote(qel_) + " /t-UPDATE.TXT '/b-VESTRA 1.0' /f-UNDO.FMT",
                      {{"VESTRA_DRIVES", "C=" + data_}}, 80, 25, data_))
      << s.Error();
  ASSERT_TRUE(s.WaitFor("Undo Last Import    Alt+U")) << s.Capture();
  s.SendKey("Escape");
  ASSERT_TRUE(s.WaitForGone("Undo Last Import    Alt+U")) << s.Capture();
  s.SendKey("M-p");
  ASSERT_TRUE(s.WaitFor("Import this file now?")) << s.Capture();
  EXPECT_NE(s.Capture().find("Preview of UPDATE.TXT: nothing was changed"), std::string::npos)
      << s.Capture();
  EXPECT_FALSE(fs::exists(UndoFile()));
  s.SendKey("M-i");
  ASSERT_TRUE(s.WaitFor("Import Completed!")) << s.Capture();
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitForGone("Import Completed!")) << s.Capture();
  EXPECT_TRUE(fs::exists(UndoFile()));
  s.SendKey("Escape");
  s.SendKey("M-u");
  ASSERT_TRUE(s.WaitFor("1 record to restore, 4 added records to remove (1 patient)"))
      << s.Capture();
  // Every patient, before anything is changed.
  EXPECT_NE(s.Capture().find("removed: chart N-1  Newman, Ann"), std::string::npos) << s.Capture();
  EXPECT_NE(s.Capture().find("restored: chart 00047514  Ashcott, Gibert"), std::string::npos)
      << s.Capture();
  s.SendKey("M-u");
  ASSERT_TRUE(s.WaitFor("Undo Completed!")) << s.Capture();
  EXPECT_NE(s.Capture().find("1 patient restored, 1 added patient removed"), std::string::npos)
      << s.Capture();
  s.SendKey("Enter");
  ASSERT_TRUE(s.WaitForGone("Undo Completed!")) << s.Capture();
  s.SendKey("M-x");
  EXPECT_EQ(s.WaitForExit(), 0) << s.Capture();
  EXPECT_EQ(Export(), before);
}

}  // namespace
