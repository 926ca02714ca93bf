// qel run unattended, without a terminal, on a demonstration data directory
// made by newpractice: import, export, the data directory from /D-, and the
// table check after every import.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/format_file_writer.h"
#include "tests/e2e/qel_data_test.h"
#include "tests/e2e/tmux_session.h"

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

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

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
      EndsWith(out, "Import Completed!\n\n3 lines read\n2 patients added\n1 patient changed\n"))
      << out;
  ExpectTablesClean();

  EXPECT_EQ(Qel(data_, "/a-e /t-OUT.TXT /b-\"vestra 1.0\" /f-VISITS.FMT", out), 0) << out;
  EXPECT_NE(out.find("Export Completed!\n\n"), std::string::npos) << out;
  EXPECT_TRUE(EndsWith(out, " lines written\n")) << out;
  const std::vector<std::string> lines = Lines(ReadText(data_ + "/OUT.TXT"));
  ASSERT_GE(lines.size(), 33u);  // every patient at least once, one line per visit
  auto count = [&](const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
  };
  EXPECT_EQ(count("\"00007919\",\"Renamed\",\"Kept\",\"07/08/1999\",\"U999.9\",\"4.50\""), 1);
  EXPECT_EQ(count("\"X-0001\",\"Zyxwell\",\"Amy\",\"01/02/1999\",\"U100.0\",\"2.50\""), 1);
  // No visit: an empty date and no PSA value.
  EXPECT_EQ(count("\"\",\"Nokey\",\"Bo\",\"\",\"\",\"-\""), 1);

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
  EXPECT_TRUE(EndsWith(out, "Import Completed!\n\n1 line read\n1 patient added\n")) << out;
  ExpectTablesClean();
  // No table was made where qel was started.
  EXPECT_FALSE(fs::exists(elsewhere + "/Chart__2.DAT"));

  EXPECT_EQ(Qel(data_, "/a-e /t-OUT.TXT /b-\"VESTRA 1.0\" /f-VISITS.FMT", out), 0) << out;
  EXPECT_NE(ReadText(data_ + "/OUT.TXT").find("\"D-0001\",\"Dirswitch\",\"Cy\",\"03/04/1998\""),
            std::string::npos);
}

TEST_F(QelExchangeTest, UnknownDatabaseSwitchIsReportedAndTheRunGoesOn) {
  std::ofstream(data_ + "/IN.TXT", std::ios::binary) << "\"Q-1\",\"Quip\",\"\",\"\",\"\",\"\"\r\n";
  std::string out;
  EXPECT_EQ(Qel(data_, "/q-1 /a-i /t-IN.TXT /b-'VESTRA 1.0' /f-VISITS.FMT /n-9", out), 0) << out;
  // The database reads the whole command line: qel's own switches are not
  // its own, and a quoted value with a blank (put back in double quotes in the
  // command tail) is two parameters to it.
  EXPECT_EQ(out,
            "/q-1 Not Understood\a\n/a-i Not Understood\a\n/t-IN.TXT Not Understood\a\n"
            "/b-\"VESTRA Not Understood\a\n1.0\" Not Understood\a\n/f-VISITS.FMT Not Understood\a\n"
            "Invalid Network! 9\a\nImport Completed!\n\n1 line read\n1 patient added\n");
}

TEST_F(QelExchangeTest, DataDirectoryThatCannotHoldTablesEndsTheProgram) {
  std::ofstream(data_ + "/IN.TXT", std::ios::binary) << "\"Q-1\",\"Quip\",\"\",\"\",\"\",\"\"\r\n";
  std::string out;
  EXPECT_EQ(Qel(data_,
                "/d-" + e2e::ShellQuote(work_ + "/missing") +
                    " /a-i /t-IN.TXT /b-\"VESTRA 1.0\" /f-VISITS.FMT",
                out),
            100)
      << out;
  EXPECT_NE(out.find("Could not Open"), std::string::npos) << out;
  EXPECT_NE(out.find("Fatal Error"), std::string::npos) << out;
}

}  // namespace
