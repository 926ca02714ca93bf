// qel and rmtool on shared data directories: a table left crashed is
// reported with the command that repairs it, and that command repairs it;
// two stations (network kind 2) import into one data directory, the second
// one giving up cleanly while the first holds the chart table, and
// importing once the first is done.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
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

const std::string kFixtureDir = "../shared/fixtures/tables/patient/";

using e2e::kVisitFormat;

std::map<std::string, std::string> DirectoryContents(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir))
    files[entry.path().filename().string()] = testsupport::ReadHostFile(entry.path().string());
  return files;
}

void Poke(const std::string& path, long offset, char byte) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(offset);
  file.put(byte);
}

class QelStationsTest : public e2e::QelDataTest {
 protected:
  // The shell command of a qel run in the data directory, without a
  // terminal, its output going to `outputFile`.
  // `env`: settings for the run, such as few page buffers.
  std::string QelCommand(const std::string& args, const std::string& outputFile,
                         const std::string& env = "") {
    return "cd " + e2e::ShellQuote(data_) + " && exec env " + env + " " + e2e::ShellQuote(qel_) +
           " " + args + " </dev/null >" + e2e::ShellQuote(outputFile) + " 2>&1";
  }
  std::string ImportArgs(const std::string& station, const std::string& input) {
    return "/n-2 /w-" + station + " /a-i /t-" + input + " '/b-VESTRA 1.0' /f-VISITS.FMT";
  }

  int Rmtool(const std::string& args, std::string& output) {
    return e2e::RunCommand(e2e::ShellQuote(rmtool_) + " " + args, &output);
  }

  // The key texts of a key of the chart table, trailing blanks removed.
  std::vector<std::string> ChartKeyTexts(int key) {
    std::string out;
    EXPECT_EQ(
        Rmtool("dump " + e2e::ShellQuote(data_ + "/Chart__2") + " --key " + std::to_string(key),
               out),
        0);
    std::vector<std::string> texts;
    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      const size_t open = line.find('"');
      if (open == std::string::npos || line.back() != '"') continue;
      std::string text = line.substr(open + 1, line.size() - open - 2);
      text.erase(text.find_last_not_of(' ') + 1);
      texts.push_back(text);
    }
    return texts;
  }

  int32_t LiveRecords(const std::string& table) {
    std::string out;
    Rmtool("info " + e2e::ShellQuote(data_ + "/" + table), out);
    const size_t at = out.find("live records");
    return at == std::string::npos ? -1 : std::stoi(out.substr(at + 12));
  }
};

TEST_F(QelStationsTest, ACrashedTableIsReportedAndTheAdvisedCommandRepairsIt) {
  fs::create_directory(data_);
  for (const auto& entry : fs::directory_iterator(kFixtureDir)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".DAT" && ext != ".IX" && ext != ".DIA") continue;
    const fs::path to = fs::path(data_) / entry.path().filename();
    fs::copy_file(entry.path(), to);
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
  }
  Poke(data_ + "/VISITS_2.DAT", 20, 1);
  e2e::WriteFormat(data_ + "/VISITS.FMT", "Stations test", kVisitFormat);
  std::ofstream(data_ + "/IN.TXT", std::ios::binary)
      << "\"C-1\",\"Crash\",\"Al\",\"\",\"\",\"\"\r\n";

  std::string out;
  EXPECT_EQ(Rmtool("check " + e2e::ShellQuote(data_), out), 1);
  EXPECT_NE(out.find("problem: Visits_2: data header: changes in progress"), std::string::npos)
      << out;
  EXPECT_NE(out.find(data_ + ": 1 problem(s)\n"), std::string::npos) << out;

  const std::string crashed = testsupport::ReadHostFile(data_ + "/VISITS_2.DAT");
  const std::string qelOutput = work_ + "/qel.out";
  EXPECT_EQ(e2e::RunCommand(QelCommand("/a-i /t-IN.TXT '/b-VESTRA 1.0' /f-VISITS.FMT", qelOutput)),
            100);
  const std::string console = testsupport::ReadHostFile(qelOutput);
  const std::string advice = "To repair it, run: ";
  EXPECT_NE(console.find("Could not Open\nVisits_2\nError Number : 10010\n" + advice +
                         "rmtool rebuild . Visits_2\nFatal Error\n"),
            std::string::npos)
      << console;
  EXPECT_EQ(console.find("Import Completed!"), std::string::npos);
  EXPECT_EQ(testsupport::ReadHostFile(data_ + "/VISITS_2.DAT"), crashed);

  // The advised command, run where qel ran.
  const size_t at = console.find(advice);
  ASSERT_NE(at, std::string::npos);
  std::string command = console.substr(at + advice.size());
  command = command.substr(0, command.find('\n'));
  ASSERT_EQ(command.rfind("rmtool ", 0), 0u) << command;
  EXPECT_EQ(e2e::RunCommand("cd " + e2e::ShellQuote(data_) + " && " + e2e::ShellQuote(rmtool_) +
                                command.substr(6),
                            &out),
            0)
      << out;
  EXPECT_EQ(out, "./Visits_2: rebuilt, clean\n");

  EXPECT_EQ(Rmtool("check " + e2e::ShellQuote(data_), out), 0) << out;
  EXPECT_EQ(out, data_ + ": clean\n");
  // A table name keeps the check of the table's structure alone.
  EXPECT_EQ(Rmtool("check " + e2e::ShellQuote(data_ + "/Visits_2"), out), 0) << out;
  EXPECT_EQ(out, data_ + "/Visits_2: clean\n");
  // The fixture's Fields_2 holds no field names, which qel refuses; the
  // field names of a new practice make the repaired directory usable.
  EXPECT_EQ(e2e::RunCommand(QelCommand("/a-i /t-IN.TXT '/b-VESTRA 1.0' /f-VISITS.FMT", qelOutput)),
            1);
  EXPECT_NE(testsupport::ReadHostFile(qelOutput).find("holds no field names"), std::string::npos);
  const std::string fresh = work_ + "/fresh";
  ASSERT_EQ(e2e::RunCommand(e2e::ShellQuote(newpractice_) + " " + e2e::ShellQuote(fresh), &out), 0)
      << out;
  for (const char* ext : {".DAT", ".IX", ".DIA"}) {
    fs::remove(data_ + "/FIELDS_2" + ext);
    fs::copy_file(fresh + "/Fields_2" + ext, data_ + "/Fields_2" + ext);
  }
  EXPECT_EQ(e2e::RunCommand(QelCommand("/a-i /t-IN.TXT '/b-VESTRA 1.0' /f-VISITS.FMT", qelOutput)),
            0)
      << testsupport::ReadHostFile(qelOutput);
  EXPECT_NE(testsupport::ReadHostFile(qelOutput).find("Import Completed!\n"), std::string::npos);
}

TEST_F(QelStationsTest, ASecondStationGivesUpWhileTheFirstImportsThenImportsAfterIt) {
  std::string out;
  ASSERT_EQ(e2e::RunCommand(e2e::ShellQuote(newpractice_) + " " + e2e::ShellQuote(data_) +
                                " --demo-patients 30",
                            &out),
            0)
      << out;
  e2e::WriteFormat(data_ + "/VISITS.FMT", "Stations test", kVisitFormat);
  constexpr int kFirstPatients = 5000;
  {
    std::ofstream big(data_ + "/FIRST.TXT", std::ios::binary);
    char line[96];
    for (int i = 0; i < kFirstPatients; ++i) {
      std::snprintf(line, sizeof line,
                    "\"S1-%05d\",\"Bulk%05d\",\"Ann\",\"1/2/1999\",\"U100.0\",\"2.5\"\r\n", i, i);
      big << line;
    }
  }
  // Two new patients; a patient of the first station with the same visit
  // date (the visit changes) and one with another date (a visit is added).
  std::ofstream(data_ + "/SECOND.TXT", std::ios::binary)
      << "\"S2-00001\",\"Second\",\"Bo\",\"1/2/1999\",\"U100.0\",\"2.5\"\r\n"
         "\"S2-00002\",\"Second\",\"Cy\",\"5/6/2001\",\"U110.0\",\"1.5\"\r\n"
         "\"S1-00010\",\"Moved\",\"Ann\",\"1/2/1999\",\"U200.0\",\"3.5\"\r\n"
         "\"S1-00020\",\"Moved\",\"Ann\",\"3/4/2000\",\"U200.0\",\"3.5\"\r\n";
  const int32_t demoCharts = LiveRecords("Chart__2");
  const int32_t demoVisits = LiveRecords("Visits_2");
  ASSERT_GT(demoCharts, 0);

  // Station 1 imports; once its first chart is written it holds the chart
  // table for the rest of its run. It is stopped there, so that however
  // fast it imports, station 2 meets it halfway. With few page buffers it
  // builds the chart keys it does not look up in bulk, before its release.
  const std::string chartData = data_ + "/Chart__2.DAT";
  const auto before = fs::file_size(chartData);
  const std::string firstOutput = work_ + "/first.out";
  const pid_t first = ::fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    ::execl("/bin/sh", "sh", "-c",
            QelCommand(ImportArgs("1", "FIRST.TXT"), firstOutput, "VESTRA_PAGE_BUFFERS=16").c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  bool firstEnded = false;
  while (fs::file_size(chartData) == before) {
    if (::waitpid(first, &status, WNOHANG) == first) {
      firstEnded = true;
      break;
    }
    ::usleep(5000);
  }
  ASSERT_FALSE(firstEnded) << testsupport::ReadHostFile(firstOutput);
  ASSERT_EQ(::kill(first, SIGSTOP), 0);
  ASSERT_EQ(::waitpid(first, &status, WUNTRACED), first);
  ASSERT_TRUE(WIFSTOPPED(status));

  // Station 2 meanwhile: it cannot get the chart table and ends, and every
  // file of the data directory stays as it was.
  const auto snapshot = DirectoryContents(data_);
  const std::string secondOutput = work_ + "/second.out";
  // It waits for station 1 as long as VESTRA_LOCK_WAIT says, and says so once.
  EXPECT_EQ(e2e::RunCommand("export VESTRA_LOCK_WAIT=1; " +
                            QelCommand(ImportArgs("2", "SECOND.TXT"), secondOutput)),
            100);
  EXPECT_TRUE(DirectoryContents(data_) == snapshot);
  const std::string second = testsupport::ReadHostFile(secondOutput);
  const std::string waiting = ": waiting (up to 1 s, VESTRA_LOCK_WAIT)";
  EXPECT_NE(second.find(waiting), std::string::npos) << second;
  EXPECT_EQ(second.find(waiting, second.find(waiting) + 1), std::string::npos) << second;
  EXPECT_NE(second.find("too many retries\nError Number : 8100\nChart__2\n"), std::string::npos)
      << second;
  // The holder is named: station 1's qel, by its process id.
  const size_t said =
      second.find("Could not Open\nChart__2\nError Number : 8100\nChart__2 is in use by process ");
  ASSERT_NE(said, std::string::npos) << second;
  EXPECT_NE(second.find(" (qel): wait until it is done, then try again\nFatal Error\n", said),
            std::string::npos)
      << second;
  EXPECT_EQ(second.find("Import Completed!"), std::string::npos);
  EXPECT_EQ(second.find("rmtool rebuild"), std::string::npos);

  ASSERT_EQ(::kill(first, SIGCONT), 0);
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << testsupport::ReadHostFile(firstOutput);
  EXPECT_NE(testsupport::ReadHostFile(firstOutput).find("Import Completed!"), std::string::npos);
  EXPECT_EQ(LiveRecords("Chart__2"), demoCharts + kFirstPatients);
  EXPECT_EQ(LiveRecords("Visits_2"), demoVisits + kFirstPatients);

  // Station 2 again, now that station 1 is done.
  EXPECT_EQ(e2e::RunCommand(QelCommand(ImportArgs("2", "SECOND.TXT"), secondOutput)), 0)
      << testsupport::ReadHostFile(secondOutput);
  EXPECT_NE(testsupport::ReadHostFile(secondOutput).find("Import Completed!"), std::string::npos);
  EXPECT_EQ(LiveRecords("Chart__2"), demoCharts + kFirstPatients + 2);
  EXPECT_EQ(LiveRecords("Visits_2"), demoVisits + kFirstPatients + 3);

  const std::vector<std::string> chartNumbers = ChartKeyTexts(3);
  const std::set<std::string> distinct(chartNumbers.begin(), chartNumbers.end());
  EXPECT_EQ(distinct.size(), chartNumbers.size());
  char number[16];
  int missing = 0;
  for (int i = 0; i < kFirstPatients; ++i) {
    std::snprintf(number, sizeof number, "S1-%05d", i);
    missing += distinct.count(number) == 0 ? 1 : 0;
  }
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(distinct.count("S2-00001"), 1u);
  EXPECT_EQ(distinct.count("S2-00002"), 1u);
  const std::vector<std::string> names = ChartKeyTexts(1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "MOVED ANN"), 2);
  EXPECT_EQ(std::count(names.begin(), names.end(), "BULK00010 ANN"), 0);

  EXPECT_EQ(Rmtool("check " + e2e::ShellQuote(data_), out), 0) << out;
}

}  // namespace
