// qel started on directories that are no usable data directory, run
// unattended without a terminal: for each, what it says, its exit code, and
// that the directory is exactly as it was (no table is made where there was
// no data directory, nothing is "repaired" that was not damaged).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "tests/e2e/format_file_writer.h"
#include "tests/e2e/qel_data_test.h"
#include "tests/e2e/tmux_session.h"
#include "tests/support/host_files.h"

namespace {

namespace fs = std::filesystem;

const std::string kEmptyFields = "../shared/fixtures/tables/patient/FIELDS_2";

std::map<std::string, std::string> Contents(const std::string& dir) {
  std::map<std::string, std::string> files;
  if (!fs::exists(dir)) return files;
  for (const auto& entry : fs::directory_iterator(dir))
    files[entry.path().filename().string()] = testsupport::ReadHostFile(entry.path().string());
  return files;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Root may write anything; without these capabilities it meets permissions
// as a practice's user does.
std::string AsAnOrdinaryUser() {
  return geteuid() == 0 ? "setpriv --bounding-set=-dac_override,-dac_read_search -- " : "";
}

class QelStartupTest : public e2e::QelDataTest {
 protected:
  void MakePractice() {
    std::string out;
    ASSERT_EQ(e2e::RunCommand(e2e::ShellQuote(newpractice_) + " " + e2e::ShellQuote(data_), &out),
              0)
        << out;
  }
  void MakeReadOnly(bool files) {
    if (files)
      for (const auto& entry : fs::directory_iterator(data_))
        fs::permissions(entry.path(),
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    fs::permissions(data_,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  void RemoveData() {
    std::error_code ignored;
    if (!fs::exists(data_)) return;
    fs::permissions(data_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (const auto& entry : fs::directory_iterator(data_, ignored))
      fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
    fs::remove_all(data_, ignored);
  }
  void TearDown() override {
    RemoveData();
    e2e::QelDataTest::TearDown();
  }

  // An unattended import started in the work directory on the data
  // directory of /D-; the output of the run in `output`.
  int Import(const std::string& dataDir, std::string& output) {
    return e2e::RunCommand("cd " + e2e::ShellQuote(work_) + " && " + AsAnOrdinaryUser() +
                               e2e::ShellQuote(qel_) + " /d-" + e2e::ShellQuote(dataDir) +
                               " /a-i /t-IN.TXT '/b-VESTRA 1.0' /f-IN.FMT </dev/null",
                           &output);
  }
};

TEST_F(QelStartupTest, DirectoriesThatCannotServeAreLeftAsTheyWere) {
  std::ofstream(work_ + "/IN.TXT", std::ios::binary) << "\"Q-1\",\"Quip\"\r\n";
  e2e::WriteFormat(work_ + "/IN.FMT", "Startup test", {1, 3});
  pid_t holder = -1;  // the other program, for the table in use
  struct EndHolder {
    pid_t& pid;
    ~EndHolder() {
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } endHolder{holder};
  const std::string missing = work_ + "/missing";
  struct Case {
    const char* what;
    std::function<void()> setUp;
    std::string dataDir;
    int exitCode;
    std::string said;
  } cases[] = {
      {"empty directory", [&] { fs::create_directory(data_); }, data_, 1,
       data_ + " holds no patient tables.\nTo make a data directory there, run: newpractice " +
           data_ + "\nor name the data directory with /D-DIRECTORY.\n"},
      {"missing directory", [] {}, missing, 1,
       missing + " does not exist.\nTo make a data directory there, run: newpractice " + missing +
           "\n"},
      {"Fields_2 without field names",
       [&] {
         MakePractice();
         for (const char* ext : {".DAT", ".IX", ".DIA"}) {
           fs::remove(data_ + "/Fields_2" + ext);
           fs::copy_file(kEmptyFields + ext, data_ + "/Fields_2" + ext);
           fs::permissions(data_ + "/Fields_2" + ext, fs::perms::owner_write,
                           fs::perm_options::add);
         }
       },
       data_, 1, "The field table Fields_2 in " + data_ + " holds no field names,\n"},
      {"missing table in a read-only directory",
       [&] {
         MakePractice();
         for (const char* ext : {".DAT", ".IX", ".DIA"}) fs::remove(data_ + "/Visits_2" + ext);
         MakeReadOnly(false);
       },
       data_, 100,
       "Could not Open\n" + data_ +
           "/Visits_2\nError Number : 10140\nVisits_2 is missing and "
           "cannot be created: " +
           data_ +
           " cannot be written (check its permissions)\n"
           "Fatal Error\n"},
      {"read-only tables",
       [&] {
         MakePractice();
         MakeReadOnly(true);
       },
       data_, 100,
       "Error Number : 10140\nThe files of Chart__2 cannot be written (check their "
       "permissions)\nFatal Error\n"},
      {"table in use by another program",
       [&] {
         MakePractice();
         // A run under way holds the tables (an idle qel gives them up): an
         // import of a long file, stopped once it has written to the charts.
         {
           std::ofstream big(work_ + "/BIG.TXT", std::ios::binary);
           for (int i = 0; i < 200000; ++i) big << "\"H-" << i << "\",\"Holder\"\r\n";
         }
         const std::string chart = data_ + "/Chart__2.DAT";
         const auto size = fs::file_size(chart);
         holder = fork();
         ASSERT_GE(holder, 0);
         if (holder == 0) {
           const std::string command = "cd " + e2e::ShellQuote(work_) + " && exec " +
                                       e2e::ShellQuote(qel_) + " /d-" + e2e::ShellQuote(data_) +
                                       " /a-i /t-BIG.TXT '/b-VESTRA 1.0' /f-IN.FMT "
                                       "</dev/null >/dev/null 2>&1";
           execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
           _exit(127);
         }
         int status = 0;
         while (fs::file_size(chart) == size) {
           ASSERT_NE(waitpid(holder, &status, WNOHANG), holder) << "the holder ended";
           usleep(5000);
         }
         ASSERT_EQ(kill(holder, SIGSTOP), 0);
         ASSERT_EQ(waitpid(holder, &status, WUNTRACED), holder);
       },
       data_, 100,
       // The holder by its process id and name (checked below).
       "Error Number : 10140\nChart__2 is in use by process "},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveData();
    c.setUp();
    if (HasFatalFailure()) return;
    const auto before = Contents(c.dataDir);
    std::string out;
    EXPECT_EQ(Import(c.dataDir, out), c.exitCode) << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    if (std::string(c.what) == "table in use by another program") {
      EXPECT_NE(out.find(" (qel): wait until it is done, then try again\nFatal Error\n"),
                std::string::npos)
          << out;
    }
    EXPECT_EQ(Count("\n" + out, "\n" + c.said.substr(0, c.said.find('\n'))), 1u) << out;
    EXPECT_EQ(out.find("rmtool rebuild"), std::string::npos) << out;
    EXPECT_EQ(out.find("File Error"), std::string::npos) << out;
    EXPECT_EQ(out.find("Completed!"), std::string::npos) << out;
    EXPECT_TRUE(Contents(c.dataDir) == before);
    EXPECT_FALSE(fs::exists(missing));
  }
}

// A console message that nobody can answer does not wait: the record
// manager's refusal of a bad workstation number ends the program at once
// although standard input stays open (a pipe whose writer sleeps).
TEST_F(QelStartupTest, AConsoleMessageDoesNotWaitForAPipe) {
  fs::create_directory(data_);
  std::string out;
  // timeout only keeps a fault from hanging the test run.
  const std::string pipe = work_ + "/input";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(e2e::RunCommand("cd " + e2e::ShellQuote(data_) + " && { sleep 600 > " +
                                e2e::ShellQuote(pipe) + " & writer=$!; timeout 60 " +
                                e2e::ShellQuote(qel_) + " /n-2 /w-9999 /a-e /t-OUT.TXT < " +
                                e2e::ShellQuote(pipe) + "; code=$?; kill $writer; exit $code; }",
                            &out),
            100)
      << out;
  EXPECT_NE(out.find("ERROR: Cannot Initialize Database\nInvalid Workstation ID use /W=<wsid>\n"
                     "Program Ended\nPress any Key to Continue...\n"),
            std::string::npos)
      << out;
}

}  // namespace
