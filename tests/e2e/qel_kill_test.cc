// An import killed halfway: `rmtool rebuild` makes the tables clean again,
// and the same import run once more leaves them as one clean import does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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

namespace fs = std::filesystem;

using e2e::kVisitFormat;

constexpr int kLines = 12000;

class QelKillTest : public e2e::QelDataTest {
 protected:
  // A new practice in `dir` with the format and the text file to import.
  void MakePractice(const std::string& dir) {
    std::string out;
    ASSERT_EQ(e2e::RunCommand(e2e::ShellQuote(newpractice_) + " " + e2e::ShellQuote(dir), &out), 0)
        << out;
    e2e::WriteFormat(dir + "/VISITS.FMT", "Kill test", kVisitFormat);
    std::ofstream in(dir + "/IN.TXT", std::ios::binary);
    for (int i = 1; i <= kLines; ++i) {
      char line[160];
      std::snprintf(
          line, sizeof line,
          "\"K-%06d\",\"Family%05d\",\"Given%03d\",\"%d/%d/1998\",\"U%03d.%d\",\"%d.%d\"\r\n", i,
          (i * 7919) % 99991, i % 997, 1 + i % 12, 1 + i % 28, i % 1000, i % 10, i % 50, i % 10);
      in << line;
    }
  }
  // `env`: settings for the run, such as few page buffers.
  std::string QelCommand(const std::string& dir, const std::string& args,
                         const std::string& env = "") {
    return "cd " + e2e::ShellQuote(dir) + " && exec env " + env + " " + e2e::ShellQuote(qel_) +
           " " + args + " </dev/null >qel.out 2>&1";
  }
  // So few page buffers that the chart keys outgrow them early and are
  // built in bulk, as in a large import.
  static std::string FewBuffers() { return "VESTRA_PAGE_BUFFERS=16"; }
  static std::string ImportArgs() { return "/a-i /t-IN.TXT '/b-VESTRA 1.0' /f-VISITS.FMT"; }
  static std::string ExportArgs() { return "/a-e /t-OUT.TXT '/b-VESTRA 1.0' /f-VISITS.FMT"; }
  std::string Rmtool(const std::string& args) {
    std::string out;
    e2e::RunCommand(e2e::ShellQuote(rmtool_) + " " + args, &out);
    return out;
  }
  int32_t LiveRecords(const std::string& table) {
    const std::string out = Rmtool("info " + e2e::ShellQuote(table));
    const size_t at = out.find("live records");
    return at == std::string::npos ? -1 : std::stoi(out.substr(at + 12));
  }
};

TEST_F(QelKillTest, KilledImportRebuiltAndRunAgainEndsAsOneCleanImport) {
  const std::string clean = work_ + "/clean";
  MakePractice(clean);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(e2e::RunCommand(QelCommand(clean, ImportArgs())), 0)
      << testsupport::ReadHostFile(clean + "/qel.out");
  ASSERT_EQ(e2e::RunCommand(QelCommand(clean, ExportArgs())), 0);
  const std::string exported = testsupport::ReadHostFile(clean + "/OUT.TXT");
  EXPECT_GT(exported.size(), static_cast<size_t>(kLines) * 20);

  // Killed once a share of the charts is in the data file: the import holds
  // its tables then, with records gathered, pages cached and the chart keys
  // it builds in bulk still in memory; at the last share it may be putting
  // those into the index. The clean import above inserted its keys one by
  // one (the default buffers hold them).
  int killedRuns = 0;
  for (const int percent : {20, 55, 97}) {
    SCOPED_TRACE(percent);
    const std::string dir = work_ + "/killed-" + std::to_string(percent);
    MakePractice(dir);
    ASSERT_FALSE(HasFatalFailure());
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", QelCommand(dir, ImportArgs(), FewBuffers()).c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    const std::string chart = dir + "/Chart__2.DAT";
    std::error_code ec;
    bool killed = false;
    for (;;) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) break;  // done before the kill
      if (fs::file_size(chart, ec) >= static_cast<uintmax_t>(kLines) * percent / 100 * 512) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        killed = WIFSIGNALED(status);
        break;
      }
      usleep(200);
    }
    if (!killed) continue;  // the import ended before it could be killed
    ++killedRuns;

    const std::string check = Rmtool("check " + e2e::ShellQuote(dir));
    EXPECT_NE(check.find("Chart__2: data header: changes in progress"), std::string::npos) << check;
    std::string out;
    EXPECT_EQ(e2e::RunCommand(e2e::ShellQuote(rmtool_) + " rebuild " + e2e::ShellQuote(dir), &out),
              0)
        << out;
    const int32_t kept = LiveRecords(dir + "/Chart__2");
    EXPECT_GT(kept, 0);
    EXPECT_LE(kept, kLines);

    ASSERT_EQ(e2e::RunCommand(QelCommand(dir, ImportArgs(), FewBuffers())), 0)
        << testsupport::ReadHostFile(dir + "/qel.out");
    EXPECT_EQ(Rmtool("check " + e2e::ShellQuote(dir)), dir + ": clean\n");
    for (const char* table : {"Chart__2", "Visits_2", "Therapy2", "doctors2", "labvalu2"})
      EXPECT_EQ(LiveRecords(dir + "/" + table), LiveRecords(clean + "/" + table)) << table;
    ASSERT_EQ(e2e::RunCommand(QelCommand(dir, ExportArgs())), 0);
    EXPECT_TRUE(testsupport::ReadHostFile(dir + "/OUT.TXT") == exported)
        << "the tables differ from a clean import's";
  }
  if (killedRuns == 0) GTEST_SKIP() << "every import ended before it could be killed";
}

}  // namespace
