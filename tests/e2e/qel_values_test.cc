// Every value comes back or is named, run as a practice runs qel: a whole
// demonstration practice exported, imported into a fresh directory and
// exported again; files from other programs and the account each gives; an
// export that fails halfway.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/format_file_writer.h"
#include "tests/e2e/qel_data_test.h"
#include "tests/e2e/tmux_session.h"
#include "tests/support/host_files.h"

namespace {

// Fields of a practice newpractice makes: 70 fixed fields, procedures from
// 71, diagnoses from 113, its 14 labs from 135 to 148.
constexpr uint16_t kFixedCount = 70;
constexpr uint16_t kFirstLab = kFixedCount + 65;
constexpr uint16_t kLastLab = kFirstLab + 13;
constexpr uint16_t kVisitDate = 29;  // the list index of the visit date
constexpr uint16_t kBirthDate = 19;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<uint16_t> Range(uint16_t from, uint16_t to) {
  std::vector<uint16_t> ids;
  for (uint16_t i = from; i <= to; ++i) ids.push_back(i);
  return ids;
}

class QelValuesTest : public e2e::QelDataTest {
 protected:
  std::string Practice(const std::string& name, int demoPatients) {
    const std::string dir = work_ + "/" + name;
    std::string out;
    EXPECT_EQ(e2e::RunCommand(e2e::ShellQuote(newpractice_) + " " + e2e::ShellQuote(dir) +
                                  " --demo-patients " + std::to_string(demoPatients),
                              &out),
              0)
        << out;
    return dir;
  }

  // qel unattended in `dir`, with settings in `env` ("NAME=value ...").
  int Qel(const std::string& dir, const std::string& args, std::string& output,
          const std::string& env = "") {
    return e2e::RunCommand("cd " + e2e::ShellQuote(dir) + " && " + env + " " +
                               e2e::ShellQuote(qel_) + " " + args + " </dev/null",
                           &output);
  }

  std::string Patients(const std::string& args) {
    std::string out;
    e2e::RunCommand(e2e::ShellQuote(BuildPatients()) + " " + args, &out);
    return out;
  }
  std::string BuildPatients() { return e2e::BuildPath("tools/patients"); }

  // `patients show` of every patient of the directory, in list order.
  std::string EveryPatient(const std::string& dir) {
    std::string all = Patients("list " + e2e::ShellQuote(dir));
    std::istringstream list(all);
    std::string line;
    std::getline(list, line);  // the heading
    while (std::getline(list, line)) {
      const std::string chart = line.substr(0, line.find(' '));
      if (chart.empty() || line.find(',') == std::string::npos) continue;
      all += Patients("show " + e2e::ShellQuote(dir) + " " + e2e::ShellQuote(chart));
    }
    return all;
  }
};

// Exported with its formats, imported into a fresh directory and exported
// again, a practice comes back whole: the two exports are the same files,
// and every patient shows the same.
TEST_F(QelValuesTest, APracticeComesBackWholeThroughItsExport) {
  const struct {
    const char* what;
    const char* kind;  // the /K- switch
    std::vector<std::vector<uint16_t>> formats;
  } cases[] = {
      // Every field of the list, as ALL.FMT holds it.
      {"CSV with every field", "/k-CSV", {Range(1, kLastLab)}},
      // DOS text in two formats whose lines fit its 1023 characters: the
      // fixed fields with procedures and diagnoses, then the labs by visit.
      {"DOS text, lines that fit",
       "",
       {Range(1, kFirstLab - 1),
        [] {
          std::vector<uint16_t> labs = {1, kVisitDate};
          for (uint16_t i = kFirstLab; i <= kLastLab; ++i) labs.push_back(i);
          return labs;
        }()}},
  };
  const std::string source = Practice("source", 50);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string copy = Practice(std::string("copy-") + (c.kind[0] ? "csv" : "dos"), 0);
    std::vector<std::string> firsts;
    for (size_t f = 0; f < c.formats.size(); ++f) {
      const std::string format = work_ + "/F" + std::to_string(f) + ".FMT";
      e2e::WriteFormat(format, "Round trip", c.formats[f]);
      const std::string args = std::string(c.kind) + " /b-\"VESTRA 1.0\" /f-" + format;
      const std::string file = work_ + "/first" + std::to_string(f);
      std::string out;
      ASSERT_EQ(Qel(source, "/a-e /t-" + file + " " + args, out), 0) << out;
      firsts.push_back(testsupport::ReadHostFile(file));
      ASSERT_EQ(Qel(copy, "/a-i /t-" + file + " " + args, out), 0) << out;
      EXPECT_FALSE(Contains(out, "stored in part")) << out;
    }
    for (size_t f = 0; f < c.formats.size(); ++f) {
      const std::string format = work_ + "/F" + std::to_string(f) + ".FMT";
      e2e::WriteFormat(format, "Round trip", c.formats[f]);
      const std::string file = work_ + "/second" + std::to_string(f);
      std::string out;
      ASSERT_EQ(
          Qel(copy, "/a-e /t-" + file + " " + c.kind + " /b-\"VESTRA 1.0\" /f-" + format, out), 0)
          << out;
      EXPECT_EQ(testsupport::ReadHostFile(file), firsts[f]) << "format " << f;
    }
    EXPECT_EQ(EveryPatient(copy), EveryPatient(source));
  }
}

// The sample format of every field is there in a new practice, and an
// export with it in DOS text names what its lines cannot carry.
TEST_F(QelValuesTest, AllFmtNamesEveryFieldAndDosTextNamesWhatItDrops) {
  const std::string dir = Practice("data", 50);
  std::string out;
  ASSERT_EQ(Qel(dir, "/a-e /t-ALL.CSV /k-CSV /b-\"VESTRA 1.0\" /f-ALL.FMT", out), 0) << out;
  const std::string header = testsupport::ReadHostFile(dir + "/ALL.CSV").substr(0, 400);
  EXPECT_TRUE(Contains(header, "Chart Number,")) << header;
  EXPECT_EQ(Qel(dir, "/a-e /t-ALL.TXT /b-\"VESTRA 1.0\" /f-ALL.FMT", out), 2) << out;
  EXPECT_TRUE(Contains(out,
                       "and the values after it left out: a DOS text line holds 1023 "
                       "characters (CSV carries the line whole)"))
      << out;
  EXPECT_FALSE(Contains(out, "Not Understood")) << out;
}

// Files of other programs and other shapes: each is stored right, or named
// line by line, or refused as a whole with the reason; the account says
// which.
TEST_F(QelValuesTest, FilesOfOtherShapesGiveTheirAccount) {
  const struct {
    const char* what;
    std::string bytes;
    const char* env;
    int exitCode;
    std::vector<std::string> said;    // in this order
    std::vector<std::string> listed;  // in `patients list` afterwards
  } cases[] = {
      {"semicolons",
       "Chart Number;Last Name;First Name;Birth Date\r\n1001;Dupont;Anna;\r\n1002;Smith;Bo;\r\n",
       "",
       0,
       {"columns separated by semicolons", "2 patients added", "line 1: skipped: the header line"},
       {"Dupont, Anna", "Smith, Bo"}},
      {"tabs",
       "1001\tDupont\tAnna\r\n1002\tSmith\tBo\r\n",
       "",
       0,
       {"columns separated by tabs", "2 patients added"},
       {"Dupont, Anna"}},
      {"no separator fits",
       "1,2\r\n1;2;3\r\n1\t2\t3\t4\r\n1,2,3,4,5\r\n",
       "",
       1,
       {"Import Failed!", "no column separator fits the first lines"},
       {}},
      {"a workbook",
       std::string("PK\x03\x04\x14\x00\x06\x00", 8) + "[Content_Types].xml",
       "",
       1,
       {"Import Failed!",
        "the file is a ZIP archive (a spreadsheet workbook such as .xlsx), not "
        "text: save it from the spreadsheet as CSV"},
       {}},
      {"a header line in another language",
       "Patientennummer,Nachname,Vorname,Geburtsdatum\r\n1001,Dupont,Anna,01/02/1950\r\n",
       "",
       0,
       {"1 patient added", "line 1: skipped: a probable header line"},
       {"Dupont, Anna"}},
      {"Windows-1250",
       "1001,\xA3ukasiewicz,Jan\r\n",
       "VESTRA_CSV_ENCODING=Windows-1250",
       0,
       {"read as Windows-1250", "1 patient added", "1 character replaced"},
       {"Lukasiewicz, Jan"}},
      {"a quoted separator and line break",
       "1001,\"Smith, Jr.\",\"Bo\r\nBob\"\r\n1002,Lee,Al\r\n",
       "",
       0,
       {"2 patients added"},
       {"Smith, Jr., Bo", "Lee, Al"}},
      {"blank keys",
       "   ,Blank,One\r\n   ,Blank,Two\r\n",
       "",
       0,
       {"2 patients added"},
       {"Blank, One", "Blank, Two"}},
      {"two long chart numbers",
       "123456789012,Alpha,Anna\r\n123456789013,Beta,Bert\r\n",
       "",
       2,
       {"2 lines not stored",
        "line 1: not stored: Chart Number \"123456789012\" is longer than its field (11 "
        "characters)",
        "line 2: not stored: Chart Number \"123456789013\" is longer than its field"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = work_ + "/" + std::to_string(&c - cases);
    Practice(std::to_string(&c - cases), 0);
    e2e::WriteFormat(dir + "/NAMES.FMT", "Names", {1, 3, 4, kBirthDate});
    testsupport::WriteHostFile(dir + "/IN.CSV", c.bytes);
    std::string out;
    EXPECT_EQ(Qel(dir, "/a-i /t-IN.CSV /k-CSV /b-\"VESTRA 1.0\" /f-NAMES.FMT", out, c.env),
              c.exitCode)
        << out;
    e2e::ExpectSaidInOrder(out, c.said);
    const std::string list = Patients("list " + e2e::ShellQuote(dir));
    for (const std::string& name : c.listed) EXPECT_TRUE(Contains(list, name)) << list;
    if (c.exitCode == 1 || c.listed.empty()) {
      EXPECT_FALSE(Contains(list, ", ")) << "nothing stored:\n" << list;
    }
  }
}

// An export that fails halfway (here the file size limit of the shell) leaves
// the lines it wrote whole and says how many: read back, a cut last line
// would store a cut value.
TEST_F(QelValuesTest, AFailedExportLeavesWholeLinesOnly) {
  const std::string dir = Practice("data", 50);
  std::string out;
  const int code = e2e::RunCommand(
      "cd " + e2e::ShellQuote(dir) + " && trap '' XFSZ && ulimit -f 40 && " +
          e2e::ShellQuote(qel_) + " /a-e /t-OUT.CSV /k-CSV '/b-VESTRA 1.0' /f-ALL.FMT </dev/null",
      &out);
  EXPECT_EQ(code, 1) << out;
  const std::string text = testsupport::ReadHostFile(dir + "/OUT.CSV");
  ASSERT_FALSE(text.empty()) << out;
  EXPECT_TRUE(text.ends_with("\r\n"));
  const long lines = std::count(text.begin(), text.end(), '\n') - 1;  // the header aside
  EXPECT_TRUE(
      Contains(out, "the file holds its first " + std::to_string(lines) + " lines, each whole"))
      << out;
  EXPECT_TRUE(Contains(out, "\n" + std::to_string(lines) + " lines written\n")) << out;
}

}  // namespace
