// Patient data only for those who belong, with the real programs under the
// usual umask 022: what they make is closed to other users, a table opened
// to them is named, stored control characters reach no terminal raw, and
// every run leaves its line in the data directory's run log.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/e2e/format_file_writer.h"
#include "tests/e2e/qel_data_test.h"

namespace {

using e2e::ShellQuote;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class PrivacyTest : public e2e::QelDataTest {
 protected:
  void SetUp() override {
    e2e::QelDataTest::SetUp();
    if (HasFatalFailure()) return;
    patients_ = e2e::BuildPath("tools/patients");
    ASSERT_EQ(Run(ShellQuote(newpractice_) + " " + ShellQuote(data_) + " --demo-patients 3"), 0)
        << out_;
    e2e::WriteFormat(data_ + "/TWO.FMT", "Two", {1, 3});
  }

  int Run(const std::string& command) {
    return e2e::RunCommand("umask 022; cd " + ShellQuote(work_) + " && " + command + " 2>&1",
                           &out_);
  }
  int Qel(const std::string& switches, const std::string& env = "") {
    return Run("cd data && " + env + ShellQuote(qel_) + " " + switches +
               " /b-\"VESTRA 1.0\" /f-TWO.FMT </dev/null");
  }

  std::string patients_, out_;
};

TEST_F(PrivacyTest, NothingMadeIsOpenToOthersAndEveryRunIsLogged) {
  EXPECT_EQ(ModeOf(data_), 02770u);
  EXPECT_EQ(ModeOf(data_ + "/Chart__2.DAT"), 0660u);
  ASSERT_EQ(Qel("/a-e /t-" + work_ + "/OUT.TXT"), 0) << out_;
  EXPECT_EQ(ModeOf(work_ + "/OUT.TXT") & 07, 0u);
  ASSERT_EQ(Run(ShellQuote(rmtool_) + " rebuild data --all"), 0) << out_;
  EXPECT_EQ(ModeOf(data_ + "/Visits_2.DAT") & 07, 0u);
  EXPECT_EQ(ModeOf(data_ + "/QELAUDIT.LOG"), 0660u);

  const std::string log = ReadAll(data_ + "/QELAUDIT.LOG");
  EXPECT_NE(log.find("program=qel action=export text=\"" + work_ +
                     "/OUT.TXT\" format=\"TWO.FMT\""
                     " lines=3 stored=3 outcome=\"completed\"\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("program=rmtool action=rebuild table=\"Visits_2\" outcome=\"completed\"\n"),
            std::string::npos)
      << log;
  ASSERT_EQ(Run(ShellQuote(rmtool_) + " log data"), 0) << out_;
  EXPECT_EQ(out_, log);

  // A table copied in with its old mode is named, and is no problem of the
  // tables: the check still passes.
  ASSERT_EQ(chmod((data_ + "/Chart__2.DAT").c_str(), 0644), 0);
  ASSERT_EQ(Run(ShellQuote(rmtool_) + " check data"), 0) << out_;
  EXPECT_NE(out_.find("warning: Chart__2.DAT can be read by other users: chmod o-rwx " + data_ +
                      "/Chart__2.DAT\n"),
            std::string::npos)
      << out_;
  EXPECT_EQ(ModeOf(data_ + "/Chart__2.DAT"), 0644u);

  // A data directory opened to others is said once at start-up, not per table.
  ASSERT_EQ(chmod(data_.c_str(), 02775), 0);
  ASSERT_EQ(Qel("/a-e /t-OUT.TXT"), 0) << out_;
  const size_t warned =
      out_.find("Warning: The data directory " + data_ + " is open to other users");
  ASSERT_NE(warned, std::string::npos) << out_;
  EXPECT_EQ(out_.find("Warning: The data directory", warned + 1), std::string::npos) << out_;
}

TEST_F(PrivacyTest, NewpracticeGivesTheDirectoryToTheGroupOrMakesNothing) {
  const struct group* users = getgrnam("users");
  if (users == nullptr) GTEST_SKIP() << "no group users here";
  const gid_t usersId = users->gr_gid;
  ASSERT_EQ(Run(ShellQuote(newpractice_) + " grouped --group users"), 0) << out_;
  struct stat st {};
  ASSERT_EQ(stat((work_ + "/grouped/Chart__2.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, usersId);
  EXPECT_EQ(ModeOf(work_ + "/grouped"), 02770u);
  EXPECT_EQ(Run(ShellQuote(newpractice_) + " nogroup --group no-such-group-here"), 1) << out_;
  EXPECT_NE(out_.find("there is no group no-such-group-here; no tables were made"),
            std::string::npos)
      << out_;
  EXPECT_FALSE(std::ifstream(work_ + "/nogroup/Chart__2.DAT").good());
}

TEST_F(PrivacyTest, StoredControlCharactersAreShownEscaped) {
  // A bare CR inside an unquoted CSV cell stays in the value.
  std::ofstream(data_ + "/IN.CSV", std::ios::binary) << "E-1,Ev\x1B]0;x\x07Na\r\nE-2,Car\rRet\r\n";
  ASSERT_EQ(Qel("/k-csv /a-i /t-IN.CSV"), 0) << out_;
  ASSERT_EQ(Run(ShellQuote(patients_) + " list data"), 0) << out_;
  EXPECT_NE(out_.find("Ev^[]0;x^GNa"), std::string::npos) << out_;
  EXPECT_NE(out_.find("Car^MRet"), std::string::npos) << out_;
  ASSERT_EQ(Run(ShellQuote(patients_) + " show data E-2"), 0) << out_;
  EXPECT_NE(out_.find("Car^MRet"), std::string::npos) << out_;
  ASSERT_EQ(Run(ShellQuote(rmtool_) + " dump data/Chart__2 --key 3"), 0) << out_;
  EXPECT_NE(out_.find("\"E-1"), std::string::npos) << out_;
  // An unattended export's own notes and output carry no control character
  // (DOS text writes the CR as a blank, and names it: exit code 2).
  ASSERT_EQ(Qel("/a-e /t-OUT.TXT"), 2) << out_;
  ASSERT_EQ(Run(ShellQuote(rmtool_) + " log data"), 0) << out_;
  for (const std::string& text : {out_, ReadAll(data_ + "/QELAUDIT.LOG")})
    EXPECT_EQ(text.find_first_of("\x1B\x07\r"), std::string::npos) << text;
  EXPECT_NE(ReadAll(data_ + "/QELAUDIT.LOG").find("action=import text=\"IN.CSV\""),
            std::string::npos);
}

TEST_F(PrivacyTest, ARunLogThatCannotBeWrittenIsSaidAndOnlyRequiredRefuses) {
  std::ofstream(work_ + "/elsewhere") << "kept\n";
  ASSERT_EQ(symlink((work_ + "/elsewhere").c_str(), (data_ + "/QELAUDIT.LOG").c_str()), 0);
  ASSERT_EQ(Qel("/a-e /t-OUT.TXT"), 0) << out_;
  EXPECT_NE(out_.find("is a symbolic link; it is not written through a link"), std::string::npos)
      << out_;
  EXPECT_EQ(ReadAll(work_ + "/elsewhere"), "kept\n");
  EXPECT_EQ(Qel("/a-e /t-OUT2.TXT", "VESTRA_AUDIT=required "), 1) << out_;
  EXPECT_NE(out_.find("VESTRA_AUDIT=required"), std::string::npos) << out_;
  EXPECT_FALSE(std::ifstream(data_ + "/OUT2.TXT").good());
}

}  // namespace
