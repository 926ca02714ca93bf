// Eight stations import into one data directory at once, each run
// unattended, with a reader listing the patients beside them: every run
// waits for the tables the others hold, and all of them finish, with every
// patient stored once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/format_file_writer.h"
#include "tests/e2e/qel_data_test.h"
#include "tests/support/host_files.h"

namespace {

using e2e::kVisitFormat;

constexpr int kStations = 8;
constexpr int kPatientsEach = 3000;

class StationsWaitTest : public e2e::QelDataTest {};

TEST_F(StationsWaitTest, EightStationsAtOnceAllFinishWithEveryPatientOnce) {
  std::string out;
  ASSERT_EQ(e2e::RunCommand(e2e::ShellQuote(newpractice_) + " " + e2e::ShellQuote(data_), &out), 0)
      << out;
  e2e::WriteFormat(data_ + "/VISITS.FMT", "Stations", kVisitFormat);
  for (int s = 1; s <= kStations; ++s) {
    std::ofstream in(data_ + "/IN" + std::to_string(s) + ".TXT", std::ios::binary);
    for (int i = 0; i < kPatientsEach; ++i) {
      char line[96];
      std::snprintf(line, sizeof line,
                    "\"W%d-%05d\",\"Family%d\",\"Given%d\",\"1/2/1999\",\"U100.0\",\"2.5\"\r\n", s,
                    i, i, s);
      in << line;
    }
  }
  // A station opens the tables once, so that their dialog files are ready
  // for readers on this network kind.
  std::ofstream(data_ + "/FIRST.TXT", std::ios::binary)
      << "\"W0-00000\",\"First\",\"Given\",\"1/2/1999\",\"U100.0\",\"2.5\"\r\n";
  ASSERT_EQ(e2e::RunCommand("cd " + e2e::ShellQuote(data_) + " && " + e2e::ShellQuote(qel_) +
                                " /n-2 /w-1 /a-i /t-FIRST.TXT '/b-VESTRA 1.0' /f-VISITS.FMT "
                                "</dev/null",
                            &out),
            0)
      << out;
  const std::string patients = e2e::BuildPath("tools/patients");
  std::vector<pid_t> runs;
  for (int s = 1; s <= kStations + 1; ++s) {
    const std::string name = std::to_string(s);
    const std::string command =
        s <= kStations
            ? "cd " + e2e::ShellQuote(data_) + " && exec " + e2e::ShellQuote(qel_) + " /n-2 /w-" +
                  name + " /a-i /t-IN" + name + ".TXT '/b-VESTRA 1.0' /f-VISITS.FMT </dev/null >" +
                  e2e::ShellQuote(work_ + "/station" + name + ".out") + " 2>&1"
            : "exec " + e2e::ShellQuote(patients) + " --network 2 --station 99 list " +
                  e2e::ShellQuote(data_) + " >" + e2e::ShellQuote(work_ + "/reader.out") + " 2>&1";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    runs.push_back(child);
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    int status = 0;
    ASSERT_EQ(waitpid(runs[i], &status, 0), runs[i]);
    const std::string output = testsupport::ReadHostFile(
        work_ +
        (i < kStations ? "/station" + std::to_string(i + 1) + ".out" : std::string("/reader.out")));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "run " << i + 1 << "\n" << output.substr(0, 2000);
  }
  // Every chart number once, as many as were imported.
  EXPECT_EQ(e2e::RunCommand(e2e::ShellQuote(rmtool_) + " dump " +
                                e2e::ShellQuote(data_ + "/Chart__2") + " --key 3",
                            &out),
            0);
  std::set<std::string> numbers;
  size_t entries = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t quote = line.find("\"W");
    if (quote == std::string::npos) continue;
    ++entries;
    numbers.insert(line.substr(quote));
  }
  EXPECT_EQ(entries, static_cast<size_t>(kStations * kPatientsEach + 1));
  EXPECT_EQ(numbers.size(), entries);
  EXPECT_EQ(e2e::RunCommand(e2e::ShellQuote(rmtool_) + " check " + e2e::ShellQuote(data_), &out), 0)
      << out;
}

}  // namespace
