// The read-only view of a data directory: what it lists and shows, that it
// changes no byte of the tables, and that it reads beside a station on a
// network.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/dos/dos.h"
#include "tests/e2e/format_file_writer.h"
#include "tests/e2e/qel_data_test.h"
#include "tests/e2e/tmux_session.h"

namespace {

namespace fs = std::filesystem;

// Every file of the directory with its bytes.
std::map<std::string, std::string> Contents(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    files[entry.path().filename().string()] = s.str();
  }
  return files;
}

class PatientsTest : public e2e::QelDataTest {
 protected:
  void SetUp() override {
    e2e::QelDataTest::SetUp();
    if (HasFatalFailure()) return;
    patients_ = e2e::BuildPath("tools/patients");
    std::string out;
    ASSERT_EQ(e2e::RunCommand(e2e::ShellQuote(newpractice_) + " " + e2e::ShellQuote(data_) +
                                  " --demo-patients 30",
                              &out),
              0)
        << out;
  }

  int Patients(const std::string& args, std::string& out) {
    return e2e::RunCommand(e2e::ShellQuote(patients_) + " " + args + " 2>&1", &out);
  }

  std::string patients_;
};

TEST_F(PatientsTest, ListsAndShowsWithoutChangingAByte) {
  const auto before = Contents(data_);
  std::string out;
  ASSERT_EQ(Patients("list " + e2e::ShellQuote(data_), out), 0) << out;
  EXPECT_EQ(out.rfind("Chart        Name", 0), 0u) << out;
  EXPECT_NE(out.find("\n30 patients\n"), std::string::npos) << out;
  // Demo patient 1: chart number, name, birth date, 1 visit, 1 therapy.
  EXPECT_NE(out.find("00007919     Pemton, Savin"), std::string::npos) << out;

  ASSERT_EQ(Patients("show " + e2e::ShellQuote(data_) + " 00007919", out), 0) << out;
  for (const char* shown :
       {"Patient 00007919\n", "  Last Name: Pemton\n", "  Physician Last Name: ", "\nVisit 1\n",
        "  Visit Date: ", "  PSA: ", "\nTherapy 1 (kind "}) {
    EXPECT_NE(out.find(shown), std::string::npos) << shown << "\n" << out;
  }
  // A time never set is nothing to show, not the export's ":  tt".
  ASSERT_EQ(Patients("show " + e2e::ShellQuote(data_) + " 00047514", out), 0) << out;
  EXPECT_EQ(out.find(":  tt"), std::string::npos) << out;
  EXPECT_EQ(Contents(data_), before);
}

// A rebuilt table has no dialog file until a station opens it; the view
// reads it on a single workstation all the same, and makes no file.
TEST_F(PatientsTest, ReadsATableJustRebuilt) {
  std::string out;
  ASSERT_EQ(e2e::RunCommand(
                e2e::ShellQuote(rmtool_) + " rebuild " + e2e::ShellQuote(data_) + " --all", &out),
            0)
      << out;
  const auto before = Contents(data_);
  ASSERT_EQ(Patients("list " + e2e::ShellQuote(data_), out), 0) << out;
  EXPECT_NE(out.find("\n30 patients\n"), std::string::npos) << out;
  EXPECT_EQ(Contents(data_), before);
}

TEST_F(PatientsTest, ReadsBesideAStationOnANetwork) {
  // A station on network kind 2 opens the tables first, as the practice's
  // stations have; the view then reads as station 2 under read locks.
  e2e::WriteFormat(data_ + "/ONE.FMT", "One", {1});
  std::string out;
  ASSERT_EQ(
      e2e::RunCommand("cd " + e2e::ShellQuote(data_) + " && " + e2e::ShellQuote(qel_) +
                          " /n-2 /w-1 /a-e /t-OUT.TXT /b-\"VESTRA 1.0\" /f-ONE.FMT </dev/null",
                      &out),
      0)
      << out;
  const auto before = Contents(data_);
  ASSERT_EQ(Patients("--network 2 --station 2 list " + e2e::ShellQuote(data_), out), 0) << out;
  EXPECT_NE(out.find("\n30 patients\n"), std::string::npos) << out;
  for (const auto& [name, bytes] : Contents(data_)) {
    // Only the dialog files, through which stations take their locks, may differ.
    if (!name.ends_with(".DIA")) {
      EXPECT_EQ(bytes, before.at(name)) << name;
    }
  }
}

TEST_F(PatientsTest, ReadsWhileAStationImports) {
  // An import on network kind 2 runs while the view reads as another
  // station: both end well, and the view never holds the importer up for
  // good. Whichever got the tables first, the last listing has them all.
  e2e::WriteFormat(data_ + "/TWO.FMT", "Two", {1, 3});
  std::string lines;
  for (int i = 0; i < 2000; ++i) lines += "\"N-" + std::to_string(i) + "\",\"Newcomer\"\r\n";
  std::ofstream(data_ + "/IN.TXT", std::ios::binary) << lines;
  const std::string net = " --network 2 --station 2 list " + e2e::ShellQuote(data_);
  std::string out;
  // The stations have opened the tables on this network before.
  ASSERT_EQ(
      e2e::RunCommand("cd " + e2e::ShellQuote(data_) + " && " + e2e::ShellQuote(qel_) +
                          " /n-2 /w-1 /a-e /t-OUT.TXT /b-\"VESTRA 1.0\" /f-TWO.FMT </dev/null",
                      &out),
      0)
      << out;
  const std::string both =
      "cd " + e2e::ShellQuote(data_) + " || exit 1; (" + e2e::ShellQuote(qel_) +
      " /n-2 /w-1 /a-i /t-IN.TXT /b-\"VESTRA 1.0\" /f-TWO.FMT </dev/null >qel.out 2>&1; "
      "echo $? >qel.rc) & for i in 1 2 3; do " +
      e2e::ShellQuote(patients_) + net + " >/dev/null 2>view.err || exit 1; done; wait";
  std::string err;
  EXPECT_EQ(e2e::RunCommand(both, &out), 0) << out;
  // The view may say that it waits for the importer, on standard error
  // beside its listing; nothing else goes there.
  e2e::RunCommand("grep -v ': waiting (up to ' " + e2e::ShellQuote(data_ + "/view.err"), &err);
  EXPECT_EQ(err, "");
  std::string rc;
  e2e::RunCommand("cat " + e2e::ShellQuote(data_ + "/qel.rc"), &rc);
  EXPECT_EQ(rc, "0\n");
  ASSERT_EQ(Patients(net, out), 0) << out;
  EXPECT_NE(out.find("\n2030 patients\n"), std::string::npos) << out;
}

TEST_F(PatientsTest, UseAndProblems) {
  struct Case {
    std::string args;
    int code;
    std::string output;  // a part of it
  } cases[] = {
      {"--help", 0, "usage: patients"},
      {"--version", 0, "patients (VESTRA) 1.0.0"},
      {"", 2, "patients: no command"},
      {"list", 2, "list takes DIR"},
      {"show " + data_, 2, "show takes DIR and CHART-NUMBER"},
      {"--network 9 list " + data_, 2, "--network takes 0 to 8"},
      {"--frob list " + data_, 2, "unknown option --frob"},
      {"show " + data_ + " NOSUCH", 1, "no patient with the chart number NOSUCH"},
      {"list " + work_ + "/none", 1, "no directory"},
      {"list " + work_, 1, "cannot open the table Chart__2"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(Patients(c.args, out), c.code) << c.args << "\n" << out;
    EXPECT_NE(out.find(c.output), std::string::npos) << c.args << "\n" << out;
  }
}

// A table another program holds open (a qel on network kind 0 holds its
// tables alone) is named as in use, in the directory as it was given.
TEST_F(PatientsTest, ATableInUseIsSaidToBeInUse) {
  namespace dos = platform::dos;
  dos::Result held = dos::Open(data_ + "/Chart__2.DAT", dos::kAccessReadWrite);
  ASSERT_TRUE(held.ok()) << held.error;
  std::string out;
  EXPECT_EQ(Patients("list " + e2e::ShellQuote(data_ + "/"), out), 1) << out;
  EXPECT_EQ(out, "patients: cannot open the table Chart__2 in " + data_ +
                     ": it is in use by another program or station; try again when it is done\n");
  dos::Close(static_cast<dos::Handle>(held.value));
}

}  // namespace
