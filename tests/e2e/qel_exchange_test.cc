// qel run unattended, without a terminal, on a demonstration data directory
// made by newpractice: import, export, the data directory from /D-, the
// table check after every import, the faults a practice meets (a full disk,
// damaged tables, files that hold no lines to store), and an export that
// comes back as it went out.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/format_file_writer.h"
#include "tests/e2e/qel_data_test.h"
#include "tests/e2e/tmux_session.h"
#include "tests/support/host_files.h"

namespace {

namespace fs = std::filesystem;

// The list index of a fixed field id in a directory whose Fields_2 names
// every id, as newpractice makes it: the offered ids in order.
uint16_t ListIndex(int fixedId) {
  const std::vector<std::pair<int, int>> offered = {{1, 12},  {14, 20}, {23, 28}, {31, 36},
                                                    {43, 43}, {52, 84}, {86, 87}, {90, 92}};
  uint16_t index = 0;
  for (const auto& [from, to] : offered)
    for (int id = from; id <= to; ++id) {
      ++index;
      if (id == fixedId) return index;
    }
  return 0;
}
constexpr uint16_t kFixedCount = 70;
constexpr uint16_t kDiagnosisCode1 = kFixedCount + 43;
constexpr uint16_t kPsa = kFixedCount + 65;  // the first lab, lab id 1

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class QelExchangeTest : public e2e::QelDataTest {
 protected:
  void SetUp() override {
    e2e::QelDataTest::SetUp();
    if (HasFatalFailure()) return;
    std::string out;
    ASSERT_EQ(e2e::RunCommand(e2e::ShellQuote(newpractice_) + " " + e2e::ShellQuote(data_) +
                                  " --demo-patients 30",
                              &out),
              0)
        << out;
    format_ = {ListIndex(1), ListIndex(3), ListIndex(4), ListIndex(34), kDiagnosisCode1, kPsa};
    e2e::WriteFormat(data_ + "/VISITS.FMT", "Exchange test", format_);
  }

  // qel with the arguments (a shell fragment), started in `dir` with no
  // terminal; the exit code, and everything it wrote in `output`.
  int Qel(const std::string& dir, const std::string& args, std::string& output) {
    return e2e::RunCommand(
        "cd " + e2e::ShellQuote(dir) + " && " + e2e::ShellQuote(qel_) + " " + args + " </dev/null",
        &output);
  }

  // rmtool's check of the nine tables: every one clean.
  void ExpectTablesClean() {
    for (const char* table : {"Chart__2", "Therapy2", "Visits_2", "ProcDia2", "doctors2",
                              "SimpFlx2", "Reports2", "labvalu2", "Fields_2"}) {
      std::string out;
      EXPECT_EQ(
          e2e::RunCommand(
              e2e::ShellQuote(rmtool_) + " check " + e2e::ShellQuote(data_ + "/" + table), &out),
          0)
          << out;
    }
  }

  std::vector<uint16_t> format_;
};

TEST_F(QelExchangeTest, UnattendedImportThenExport) {
  // Demo patient 1 has chart number 00007919; a new patient; a patient
  // with neither key.
  std::ofstream(data_ + "/IN.TXT", std::ios::binary)
      << "\"00007919\",\"Renamed\",\"Kept\",\"7/8/1999\",\"U999.9\",\"4.5\"\r\n"
         "\"X-0001\",\"Zyxwell\",\"Amy\",\"1/2/1999\",\"U100.0\",\"2.5\"\r\n"
         "\"\",\"Nokey\",\"Bo\",\"\",\"\",\"\"\r\n";
  std::string out;
  EXPECT_EQ(Qel(data_, "/a-i /t-IN.TXT /b-\"VESTRA 1.0\" /f-VISITS.FMT", out), 0) << out;
  EXPECT_TRUE(
      EndsWith(e2e::WithoutUndoLine(out),
               "Import Completed!\n\n3 lines read\n2 patients added\n1 patient changed\n"))
      << out;
  ExpectTablesClean();

  EXPECT_EQ(Qel(data_, "/a-e /t-OUT.TXT /b-\"vestra 1.0\" /f-VISITS.FMT", out), 0) << out;
  EXPECT_NE(out.find("Export Completed!\n\n"), std::string::npos) << out;
  EXPECT_TRUE(EndsWith(out, " lines written\n")) << out;
  const std::vector<std::string> lines = Lines(testsupport::ReadHostFile(data_ + "/OUT.TXT"));
  ASSERT_GE(lines.size(), 33u);  // every patient at least once, one line per visit
  auto count = [&](const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
  };
  EXPECT_EQ(count("\"00007919\",\"Renamed\",\"Kept\",\"07/08/1999\",\"U999.9\",\"4.50\""), 1);
  EXPECT_EQ(count("\"X-0001\",\"Zyxwell\",\"Amy\",\"01/02/1999\",\"U100.0\",\"2.50\""), 1);
  // No visit: every visit field empty, so that none comes back.
  EXPECT_EQ(count("\"\",\"Nokey\",\"Bo\",\"\",\"\",\"\""), 1);

  // Patients come in name order.
  std::vector<std::string> names;
  for (const std::string& line : lines) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, ',')) fields.push_back(field.substr(1, field.size() - 2));
    ASSERT_EQ(fields.size(), format_.size()) << line;
    std::string key = fields[1] + " " + fields[2];
    std::transform(key.begin(), key.end(), key.begin(), ::toupper);
    names.push_back(key.substr(0, 15));
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

// A file as a spreadsheet saves it: numbers and empty cells unquoted, quotes
// doubled, UTF-8, ISO dates. Imported as CSV, then exported as CSV, its
// lines come back as they went in; imported again, the export's first line
// of field names is skipped.
TEST_F(QelExchangeTest, SpreadsheetFileInAndOutAsCsv) {
  const std::string lines =
      "S-0001,Spreadsheet,Anna,1999-01-02,U100.0,2.50\r\n"
      "S-0002,\"O\"\"Brien\",\"Mary \"\"Molly\"\"\",2000-03-04,,1.00\r\n"
      "S-0003,M\xC3\xBCller,Jos\xC3\xA9,2001-05-06,\"U1,2\",0.00\r\n";
  std::ofstream(data_ + "/IN.CSV", std::ios::binary) << lines;
  std::string out;
  const std::string format = " /b-\"VESTRA 1.0\" /f-VISITS.FMT";
  EXPECT_EQ(Qel(data_, "/a-i /k-CSV /t-IN.CSV" + format, out), 0) << out;
  ExpectTablesClean();
  // The view shows what went in, in the terminal's UTF-8.
  ASSERT_EQ(e2e::RunCommand(e2e::ShellQuote(e2e::BuildPath("tools/patients")) + " show " +
                                e2e::ShellQuote(data_) + " S-0003",
                            &out),
            0)
      << out;
  EXPECT_NE(out.find("  Last Name: M\xC3\xBCller\n  First Name: Jos\xC3\xA9\n"), std::string::npos)
      << out;
  EXPECT_EQ(Qel(data_, "/a-e /k-csv /t-OUT.CSV" + format, out), 0) << out;
  const std::string exported = testsupport::ReadHostFile(data_ + "/OUT.CSV");
  EXPECT_EQ(exported.rfind("\xEF\xBB\xBF"
                           "Chart Number,",
                           0),
            0u)
      << exported;
  for (const std::string& line : Lines(lines)) {  // each in its place in name order
    EXPECT_NE(exported.find("\n" + line + "\r\n"), std::string::npos) << line << "\n" << exported;
  }

  EXPECT_EQ(Qel(data_, "/a-i /k-CSV /t-OUT.CSV" + format, out), 0) << out;
  EXPECT_EQ(Qel(data_, "/a-e /k-CSV /t-AGAIN.CSV" + format, out), 0) << out;
  EXPECT_EQ(testsupport::ReadHostFile(data_ + "/AGAIN.CSV"), exported);
}

TEST_F(QelExchangeTest, DataDirectoryFromTheDatabaseSwitch) {
  const std::string elsewhere = work_ + "/elsewhere";
  fs::create_directory(elsewhere);
  std::ofstream(elsewhere + "/IN.TXT", std::ios::binary)
      << "\"D-0001\",\"Dirswitch\",\"Cy\",\"3/4/1998\",\"U1\",\"1\"\r\n";
  fs::copy_file(data_ + "/VISITS.FMT", elsewhere + "/VISITS.FMT");
  std::string out;
  EXPECT_EQ(
      Qel(elsewhere,
          "/d-" + e2e::ShellQuote(data_) + " /a-i /t-IN.TXT /b-\"VESTRA 1.0\" /f-VISITS.FMT", out),
      0)
      << out;
  EXPECT_TRUE(EndsWith(e2e::WithoutUndoLine(out), "Import Completed!\n\n1 line read\n1 patient added\n"))
      << out;
  ExpectTablesClean();
  // No table was made where qel was started.
  EXPECT_FALSE(fs::exists(elsewhere + "/Chart__2.DAT"));

  EXPECT_EQ(Qel(data_, "/a-e /t-OUT.TXT /b-\"VESTRA 1.0\" /f-VISITS.FMT", out), 0) << out;
  EXPECT_NE(testsupport::ReadHostFile(data_ + "/OUT.TXT")
                .find("\"D-0001\",\"Dirswitch\",\"Cy\",\"03/04/1998\""),
            std::string::npos);
}

TEST_F(QelExchangeTest, UnknownDatabaseSwitchIsReportedAndTheRunGoesOn) {
  std::ofstream(data_ + "/IN.TXT", std::ios::binary) << "\"Q-1\",\"Quip\",\"\",\"\",\"\",\"\"\r\n";
  std::string out;
  EXPECT_EQ(Qel(data_, "/q-1 /a-i /t-IN.TXT /b-'VESTRA 1.0' /f-VISITS.FMT /n-9", out), 0) << out;
  // The database reads the whole command line: it names what neither it
  // nor qel reads, and leaves qel's own switches and the pieces of a quoted
  // value with a blank (two parameters to it) alone.
  EXPECT_EQ(e2e::WithoutUndoLine(out),
            "/q-1 Not Understood\a\n"
            "Invalid Network! 9\a\nImport Completed!\n\n1 line read\n1 patient added\n");
}

// The live records of a table, as rmtool info tells them.
int32_t LiveRecords(const std::string& rmtool, const std::string& table) {
  std::string out;
  e2e::RunCommand(e2e::ShellQuote(rmtool) + " info " + e2e::ShellQuote(table), &out);
  const size_t at = out.find("live records");
  return at == std::string::npos ? -1 : std::stoi(out.substr(at + 12));
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The faults a practice meets, each through the real qel: what it says, its
// exit code, its counts, and the tables afterwards. A damaged table stays as
// damaged as it was, and nothing else is changed; every other directory is
// clean.
TEST_F(QelExchangeTest, FaultsEndWithTheirCauseAndTheAccount) {
  const int32_t patients = LiveRecords(rmtool_, data_ + "/Chart__2");
  ASSERT_EQ(patients, 30);
  std::string bytes;
  for (int c = 0; c < 256; ++c)
    if (c != 0x1A && c != '"') bytes.push_back(static_cast<char>(c));
  std::string binary;
  for (int i = 0; i < 200; ++i) binary += bytes;
  struct Case {
    std::string name;
    std::string action;  // "i" or "e"
    std::string text;    // the text file to import
    std::function<void(const std::string&)> damage;
    int exitCode;
    std::vector<std::string> said;  // in the output, in this order
    std::string damagedTable;       // rmtool check finds it as it was before qel ran
    int32_t patientsAfter;
  };
  const auto truncateHalf = [](const std::string& file) {
    fs::resize_file(file, fs::file_size(file) / 2);
  };
  const auto spoilIndexPages = [](const std::string& file) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    const auto size = static_cast<std::streamoff>(fs::file_size(file));
    for (std::streamoff at = 512; at < size; at += 1024) {
      f.seekp(at);
      f << std::string(64, '\xff');
    }
  };
  const std::vector<Case> cases = {
      {"empty lines",
       "i",
       "\r\n\"E-1\",\"Emptyline\",\"\",\"\",\"\",\"\"\r\n\r\n\"\",\" \",\"\",\"\",\"\",\"\"\r\n"
       "\"E-2\",\"Emptyline\",\"\",\"\",\"\",\"\"\r\n",
       nullptr,
       0,
       {"Import Completed!\n\n5 lines read\n2 patients added\n3 lines skipped\n"},
       "",
       patients + 2},
      {"a file that is no text",
       "i",
       binary,
       nullptr,
       0,
       {"Import Completed!\n\n", " lines read\n", " lines skipped\n"},
       "",
       patients},
      {"an index page damaged, export",
       "e",
       "",
       [&](const std::string& dir) { spoilIndexPages(dir + "/Chart__2.IX"); },
       1,
       {"Export Failed!\n", "Chart__2.DAT\n", "the table is damaged: run rmtool rebuild ",
        " Chart__2\n\n0 lines written\n"},
       "Chart__2",
       patients},
      {"an index page damaged, import",
       "i",
       "\"D-1\",\"Damaged\",\"\",\"\",\"\",\"\"\r\n",
       [&](const std::string& dir) { spoilIndexPages(dir + "/Chart__2.IX"); },
       1,
       {"Import Failed!\n", "Chart__2.DAT\n", "the table is damaged: run rmtool rebuild ",
        "1 line read\n0 lines stored whole\n1 line not stored\n\nline 1: not stored: "},
       "Chart__2",
       patients},
      // The open finds the data header naming more records than the file
      // holds: the start-up refuses the table before any line is written.
      {"the visits' data file cut to half, export",
       "e",
       "",
       [&](const std::string& dir) { truncateHalf(dir + "/Visits_2.DAT"); },
       100,
       {"Could not Open\n", "Visits_2\n", "Error Number : 10010\n",
        "To repair it, run: rmtool rebuild . Visits_2\n"},
       "Visits_2",
       patients},
  };
  const std::string pristine = work_ + "/pristine";
  fs::copy(data_, pristine);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::copy(pristine, data_);
    if (c.damage) c.damage(data_);
    std::string before;
    if (!c.damagedTable.empty())
      e2e::RunCommand(
          e2e::ShellQuote(rmtool_) + " check " + e2e::ShellQuote(data_ + "/" + c.damagedTable),
          &before);
    std::ofstream(data_ + "/IN.TXT", std::ios::binary) << c.text;
    std::string out;
    EXPECT_EQ(Qel(data_,
                  "/a-" + c.action + " /t-" + (c.action == "i" ? "IN.TXT" : "OUT.TXT") +
                      " /b-\"VESTRA 1.0\" /f-VISITS.FMT",
                  out),
              c.exitCode)
        << out;
    e2e::ExpectSaidInOrder(e2e::WithoutUndoLine(out), c.said);
    // No console report per line: the run tells its failures once, at its end.
    EXPECT_FALSE(Contains(out, "Press any Key")) << out;
    if (c.damagedTable.empty()) {
      ExpectTablesClean();
      EXPECT_EQ(LiveRecords(rmtool_, data_ + "/Chart__2"), c.patientsAfter);
    } else {
      std::string after;
      e2e::RunCommand(
          e2e::ShellQuote(rmtool_) + " check " + e2e::ShellQuote(data_ + "/" + c.damagedTable),
          &after);
      EXPECT_EQ(after, before);
    }
  }
}

// A data directory on a disk that fills up during an import: the run stops
// at the first write that does not fit and says so in words. The account
// counts as stored only what reached the disk: new records are written in
// pieces, and the lines whose records were still in memory are counted as
// not stored. Once there is room again the tables hold exactly the patients
// the account says were added (after the repair the check may advise), and
// running the import again stores every line. Needs a small file system of
// its own, so it runs where it may mount one.
TEST_F(QelExchangeTest, FullDiskEndsTheImportAtOnce) {
  const std::string disk = work_ + "/disk";
  fs::create_directory(disk);
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a small file system here (needs root)";
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  const std::string dir = disk + "/data";
  std::string out;
  ASSERT_EQ(e2e::RunCommand(e2e::ShellQuote(newpractice_) + " " + e2e::ShellQuote(dir), &out), 0)
      << out;
  e2e::WriteFormat(work_ + "/VISITS.FMT", "Full disk", format_);
  constexpr int kLines = 3000;
  {
    std::ofstream in(work_ + "/IN.TXT", std::ios::binary);
    for (int i = 0; i < kLines; ++i)
      in << "\"F-" << i << "\",\"Fulldisk\",\"Amy\",\"1/2/1999\",\"U100.0\",\"2.5\"\r\n";
  }
  const std::string import = "/a-i /t-" + e2e::ShellQuote(work_ + "/IN.TXT") +
                             " /b-\"VESTRA 1.0\" /f-" + e2e::ShellQuote(work_ + "/VISITS.FMT");
  EXPECT_EQ(Qel(dir, import, out), 1) << out;
  const std::string account = out;
  const size_t failed = out.find("Import Failed!\n");
  ASSERT_NE(failed, std::string::npos) << out;
  EXPECT_NE(out.find(".DAT\ndisk full\n\n", failed), std::string::npos) << out;
  EXPECT_FALSE(Contains(out, "Press any Key")) << out;
  // The counts of the account.
  const auto count = [&](const std::string& what) {
    const size_t at = out.find(what, failed);
    if (at == std::string::npos) return 0;
    const size_t start = out.rfind('\n', at) + 1;
    return std::stoi(out.substr(start, at - start));
  };
  const int read = count(" lines read\n");
  const int added = count(" patients added\n") + count(" patient added\n");
  const int lost = count(" lines not stored\n") + count(" line not stored\n");
  EXPECT_GT(read, 0);
  EXPECT_LT(read, kLines);
  EXPECT_GE(lost, 1);
  EXPECT_EQ(added + lost, read) << out;

  // Room again: what the check advises, then the patients of the account.
  ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT, "size=16m"), 0);
  std::string checked;
  if (e2e::RunCommand(e2e::ShellQuote(rmtool_) + " check " + e2e::ShellQuote(dir), &checked) != 0) {
    EXPECT_EQ(e2e::RunCommand(e2e::ShellQuote(rmtool_) + " rebuild " + e2e::ShellQuote(dir), &out),
              0)
        << checked << out;
  }
  EXPECT_EQ(e2e::RunCommand(e2e::ShellQuote(rmtool_) + " check " + e2e::ShellQuote(dir), &out), 0)
      << out;
  // Every patient counted as added is there; of the lines counted as not
  // stored, the records of the write the disk cut short may be there too
  // (the import run again finds them and changes nothing).
  const int32_t there = LiveRecords(rmtool_, dir + "/Chart__2");
  EXPECT_GE(there, added);
  EXPECT_LE(there, added + lost);
  // Line by line: a line the account takes as stored, or names stored in
  // part, is in the tables after the repair; only lines it names not stored
  // may be missing.
  std::string charts;
  e2e::RunCommand(
      e2e::ShellQuote(rmtool_) + " dump " + e2e::ShellQuote(dir + "/Chart__2") + " --key 3",
      &charts);
  std::set<int> notStored;
  std::istringstream notes(account);
  for (std::string note; std::getline(notes, note);) {
    int first = 0, last = 0;
    char rest[32] = {};
    if (std::sscanf(note.c_str(), "lines %d to %d: %31[a-z ]", &first, &last, rest) == 3 ||
        (std::sscanf(note.c_str(), "line %d: %31[a-z ]", &first, rest) == 2 && (last = first))) {
      if (std::string(rest).rfind("not stored", 0) == 0)
        for (int n = first; n <= last; ++n) notStored.insert(n);
    }
  }
  for (int n = 1; n <= read; ++n) {
    if (notStored.count(n)) continue;
    EXPECT_TRUE(Contains(charts, "\"F-" + std::to_string(n - 1) + " ") ||
                Contains(charts, "\"F-" + std::to_string(n - 1) + "\""))
        << "line " << n << " is counted as stored but its patient is not there\n"
        << account;
  }
  EXPECT_EQ(Qel(dir, import, out), 0) << out;
  EXPECT_EQ(LiveRecords(rmtool_, dir + "/Chart__2"), kLines);
}

// An export with the yes/no fields, medications and treatments, imported
// again with the same format and exported again: the two exports are the
// same, and the import found every record and changed nothing.
TEST_F(QelExchangeTest, ExportImportExportGivesTheSameFile) {
  e2e::WriteFormat(data_ + "/ROUND.FMT", "Round trip",
                   {ListIndex(1), ListIndex(3), ListIndex(34), ListIndex(43), ListIndex(80),
                    ListIndex(83), ListIndex(86), ListIndex(87), ListIndex(90), ListIndex(91)});
  std::string out;
  ASSERT_EQ(Qel(data_, "/a-e /t-ONE.TXT /b-\"VESTRA 1.0\" /f-ROUND.FMT", out), 0) << out;
  const std::string first = testsupport::ReadHostFile(data_ + "/ONE.TXT");
  for (const char* word : {"\"Fasting\"", "\"Non-Fasting\"", "\"Continuing\"", "\"Stopped\""})
    EXPECT_TRUE(Contains(first, word)) << word;
  const size_t lines = Lines(first).size();
  ASSERT_GT(lines, 30u);  // patients with several visits or medications

  ASSERT_EQ(Qel(data_, "/a-i /t-ONE.TXT /b-\"VESTRA 1.0\" /f-ROUND.FMT", out), 0) << out;
  EXPECT_TRUE(EndsWith(e2e::WithoutUndoLine(out),
                       "Import Completed!\n\n" + std::to_string(lines) + " lines read\n"))
      << out;
  ExpectTablesClean();
  ASSERT_EQ(Qel(data_, "/a-e /t-TWO.TXT /b-\"VESTRA 1.0\" /f-ROUND.FMT", out), 0) << out;
  EXPECT_EQ(testsupport::ReadHostFile(data_ + "/TWO.TXT"), first);
}

}  // namespace
