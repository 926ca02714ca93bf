// Tests of the open-files check and the CONFIG.SYS repair, on real files
// under a temporary drive C:.
#include "installer/configsys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include <sys/resource.h>
#include <unistd.h>

#include "platform/dos/dos.h"
#include "platform/dos/fault.h"
#include "tests/support/host_files.h"
#include "tests/support/temp_dir.h"

namespace installer {
namespace {

namespace dos = platform::dos;
namespace fs = std::filesystem;

using testsupport::ReadHostFile;
using testsupport::WriteHostFile;

struct Box {
  std::string title;
  std::string line1, line2, line3;
};

// Answers the question as told and records every box.
class ScriptedScreens : public ConfigFixScreens {
 public:
  explicit ScriptedScreens(bool answerYes) : answerYes_(answerYes) {}
  void MessageBox(std::string_view line1, std::string_view line2, std::string_view line3,
                  std::string_view title) override {
    boxes.push_back(
        {std::string(title), std::string(line1), std::string(line2), std::string(line3)});
  }
  bool AskYesNo(std::string_view line1, std::string_view line2, std::string_view line3) override {
    ++questions;
    return answerYes_;
  }
  std::vector<std::string> Titles() const {
    std::vector<std::string> titles;
    for (const Box& box : boxes) titles.push_back(box.title);
    return titles;
  }

  std::vector<Box> boxes;
  int questions = 0;

 private:
  bool answerYes_;
};

class ConfigSysTest : public testing::Test {
 protected:
  void SetUp() override { dos::SetDriveMap("C=" + root_.string()); }

  fs::path Config() const { return root_ / "CONFIG.SYS"; }
  fs::path Backup() const { return root_ / "_Config.KRV"; }

  // The DOS date and time of a file, as (time, date).
  std::pair<uint16_t, uint16_t> Stamp(std::string_view dosPath) {
    const dos::Result opened = dos::Open(dosPath, dos::kAccessRead);
    EXPECT_TRUE(opened.ok());
    const dos::Result stamp = dos::GetFileDateTime(static_cast<dos::Handle>(opened.value));
    dos::Close(static_cast<dos::Handle>(opened.value));
    return {static_cast<uint16_t>(stamp.value), stamp.value2};
  }

  // An old stamp, so that a copy that did not take it over shows.
  void MakeOld(const fs::path& path) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  }

  testsupport::TempDir tmp_;
  fs::path root_ = tmp_.Path();
};

TEST_F(ConfigSysTest, CheckFileHandlesHoldsThirtyFiveOpenAndClosesThemAll) {
  {
    dos::FaultInjector faults;
    EXPECT_TRUE(CheckFileHandles());
    EXPECT_EQ(faults.Count(dos::kFnOpen), kNeededOpenFiles);
    EXPECT_EQ(faults.Count(dos::kFnClose), kNeededOpenFiles);
  }
  // The process's limit runs out at the 20th file.
  dos::FaultInjector faults;
  faults.FailFrom(dos::kFnOpen, 20, dos::kErrTooManyOpenFiles);
  EXPECT_FALSE(CheckFileHandles());
  EXPECT_EQ(faults.Count(dos::kFnOpen), 20);
  EXPECT_EQ(faults.Count(dos::kFnClose), 19);
}

// Against the process's real open-files limit, in a child process of its own.
TEST(CheckFileHandlesLimitTest, FollowsTheProcessLimit) {
  const auto checkUnder = [](rlim_t limit) {
    const rlimit rl{limit, limit};
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) std::_Exit(3);
    std::_Exit(CheckFileHandles() ? 0 : 1);
  };
  EXPECT_EXIT(checkUnder(20), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(checkUnder(256), testing::ExitedWithCode(0), "");
}

struct RewriteCase {
  const char* name;
  std::string input;
  std::string expected;
};

void PrintTo(const RewriteCase& c, std::ostream* os) {
  *os << c.name;
}

const std::string kLong300(300, 'x');

const RewriteCase kRewriteCases[] = {
    {"FilesInAnyCaseAndSpacing",
     "DEVICE=C:\\DOS\\HIMEM.SYS\r\nfiles=20\r\n  Files = 99\r\n\tFILES\t=\t10\r\nFiLeS=30 x\r\n"
     "=files=5\r\nBUFFERS=20\r\n",
     "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES = 50\r\nFILES = 50\r\nFILES = 50\r\nFILES = 50\r\n"
     "FILES = 50\r\nBUFFERS=20\r\n"},
    {"LookalikesUnchanged",
     "FILESHIGH=40\r\nREM FILES=10\r\nSHELL=C:\\COMMAND.COM FILES=9\r\nFILES.=3\r\n"
     "INSTALL=FILES\r\n",
     "FILESHIGH=40\r\nREM FILES=10\r\nSHELL=C:\\COMMAND.COM FILES=9\r\nFILES.=3\r\n"
     "INSTALL=FILES\r\n"},
    {"NoFilesLine", "DOS=HIGH\r\n\r\nBUFFERS=30\r\n", "DOS=HIGH\r\n\r\nBUFFERS=30\r\n"},
    {"LongLinesCut", kLong300 + "\r\nFILES=" + kLong300 + "\r\n",
     kLong300.substr(0, 255) + "\r\nFILES = 50\r\n"},
    {"StopsAtCtrlZ",
     "FILES=10\r\nBUFFERS=20\x1A"
     "FILES=30\r\nDOS=HIGH\r\n",
     "FILES = 50\r\nBUFFERS=20\r\n"},
    {"CtrlZAfterLastLine", "BUFFERS=20\r\n\x1A", "BUFFERS=20\r\n"},
    {"LastLineWithoutLineEnd", "DOS=HIGH\r\nfiles=8", "DOS=HIGH\r\nFILES = 50\r\n"},
    {"BareLineFeeds", "DOS=HIGH\nfiles=8\n", "DOS=HIGH\r\nFILES = 50\r\n"},
    {"Empty", "", ""},
};

class RewriteTableTest : public ConfigSysTest, public testing::WithParamInterface<RewriteCase> {};

TEST_P(RewriteTableTest, RewritesConfigAndKeepsExactBackup) {
  const RewriteCase& c = GetParam();
  WriteHostFile(Config(), c.input);
  MakeOld(Config());
  const auto originalStamp = Stamp(kConfigSysPath);

  ASSERT_TRUE(RewriteConfigSys());
  EXPECT_EQ(ReadHostFile(Config()), c.expected);
  EXPECT_EQ(ReadHostFile(Backup()), c.input);
  EXPECT_EQ(Stamp(kConfigBackupPath), originalStamp);
}

INSTANTIATE_TEST_SUITE_P(Cases, RewriteTableTest, testing::ValuesIn(kRewriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigSysTest, ReadOnlyConfigIsLeftAloneAndReportedAsFailure) {
  const std::string original = "FILES=10\r\n";
  WriteHostFile(Config(), original);
  ASSERT_TRUE(dos::SetAttributes(kConfigSysPath, dos::kAttrReadOnly | dos::kAttrArchive).ok());

  for (int run = 1; run <= 2; ++run) {
    ScriptedScreens screens(true);
    EXPECT_EQ(OfferConfigFix(screens), kExitTooFewFiles) << "run " << run;
    ASSERT_EQ(screens.boxes.size(), 2u);
    EXPECT_EQ(screens.boxes[1].title, "FAILED");
    EXPECT_EQ(screens.boxes[1].line1, "Could not modify");
    EXPECT_EQ(ReadHostFile(Config()), original);
    // The backup took over the read-only attribute, so the second run's copy fails too.
    EXPECT_EQ(ReadHostFile(Backup()), original);
    const dos::Result attributes = dos::GetAttributes(kConfigBackupPath);
    EXPECT_TRUE(attributes.value & dos::kAttrReadOnly);
  }
}

struct WriteFault {
  const char* name;
  bool shorten;  // a short write (disk full) instead of an error
};

void PrintTo(const WriteFault& f, std::ostream* os) {
  *os << f.name;
}

class MidCopyFailureTest : public ConfigSysTest, public testing::WithParamInterface<WriteFault> {};

TEST_P(MidCopyFailureTest, PutsConfigBackFromTheBackup) {
  const std::string original = "DEVICE=HIMEM.SYS\r\nFILES=10\r\nBUFFERS=20\r\nDOS=HIGH\r\n";
  WriteHostFile(Config(), original);
  MakeOld(Config());
  const auto originalStamp = Stamp(kConfigSysPath);

  ScriptedScreens screens(true);
  int exitCode = 0;
  {
    dos::FaultInjector faults;
    // Write 1 makes the backup; writes 2 and on are CONFIG.SYS's lines.
    if (GetParam().shorten) {
      faults.ShortenCall(dos::kFnWrite, 3, 2);
    } else {
      faults.FailCall(dos::kFnWrite, 3, dos::kErrWriteProtect);
    }
    exitCode = OfferConfigFix(screens);
    ASSERT_GE(faults.Count(dos::kFnWrite), 3);
  }
  EXPECT_EQ(exitCode, kExitTooFewFiles);
  EXPECT_EQ(screens.Titles(), (std::vector<std::string>{"PROBLEM", "FAILED"}));
  EXPECT_EQ(ReadHostFile(Config()), original);
  EXPECT_EQ(Stamp(kConfigSysPath), originalStamp);
  EXPECT_EQ(ReadHostFile(Backup()), original);
}

INSTANTIATE_TEST_SUITE_P(Faults, MidCopyFailureTest,
                         testing::Values(WriteFault{"WriteError", false},
                                         WriteFault{"ShortWrite", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigSysTest, FailedBackupLeavesNoPartialBackupAndConfigUntouched) {
  const std::string original(3000, 'r');  // three buffers' worth
  WriteHostFile(Config(), original);
  {
    dos::FaultInjector faults;
    faults.FailCall(dos::kFnRead, 2, dos::kErrGeneralFailure);
    EXPECT_FALSE(RewriteConfigSys());
  }
  EXPECT_FALSE(fs::exists(Backup()));
  EXPECT_EQ(ReadHostFile(Config()), original);
}

TEST_F(ConfigSysTest, NoAnswerChangesNothing) {
  WriteHostFile(Config(), "FILES=10\r\n");
  ScriptedScreens screens(false);
  EXPECT_EQ(OfferConfigFix(screens), kExitTooFewFiles);
  EXPECT_EQ(screens.Titles(), (std::vector<std::string>{"PROBLEM", "INSTALL FAILED"}));
  EXPECT_EQ(screens.boxes[1].line1, "Cannot install VESTRA 1.0");
  EXPECT_EQ(screens.boxes[1].line3, "to have FILES=40");
  EXPECT_EQ(ReadHostFile(Config()), "FILES=10\r\n");
  EXPECT_FALSE(fs::exists(Backup()));
}

TEST_F(ConfigSysTest, YesRewritesAndAsksForARestart) {
  WriteHostFile(Config(), "files=10\r\n");
  ScriptedScreens screens(true);
  EXPECT_EQ(OfferConfigFix(screens), kExitConfigChanged);
  EXPECT_EQ(screens.questions, 1);
  ASSERT_EQ(screens.Titles(), (std::vector<std::string>{"PROBLEM", "CONFIG.SYS Modified"}));
  EXPECT_EQ(screens.boxes[0].line2, "in your CONFIG.SYS file to run.   ");
  EXPECT_EQ(screens.boxes[1].line1, "You must restart  your computer for changes");
  EXPECT_EQ(screens.boxes[1].line2, "to take effect.   Remove Diskette  and  run");
  EXPECT_EQ(ReadHostFile(Config()), "FILES = 50\r\n");
}

TEST_F(ConfigSysTest, YesWithoutConfigCreatesANewOne) {
  ScriptedScreens screens(true);
  EXPECT_EQ(OfferConfigFix(screens), kExitConfigChanged);
  EXPECT_EQ(screens.Titles(), (std::vector<std::string>{"PROBLEM", "New CONFIG.SYS Created"}));
  EXPECT_EQ(ReadHostFile(Config()), "Files=50\r\nBuffers=50\r\n");
  EXPECT_FALSE(fs::exists(Backup()));
}

TEST_F(ConfigSysTest, NewConfigThatCannotBeWrittenIsReportedAndRemoved) {
  for (const bool failCreate : {true, false}) {
    ScriptedScreens screens(true);
    {
      dos::FaultInjector faults;
      if (failCreate) {
        faults.FailCall(dos::kFnCreate, 1, dos::kErrAccessDenied);
      } else {
        faults.ShortenCall(dos::kFnWrite, 1, 5);
      }
      EXPECT_EQ(OfferConfigFix(screens), kExitTooFewFiles);
    }
    ASSERT_EQ(screens.boxes.size(), 2u);
    EXPECT_EQ(screens.boxes[1].title, "INSTALL FAILED");
    EXPECT_EQ(screens.boxes[1].line1, "Could not Create a New CONFIG.SYS");
    EXPECT_FALSE(fs::exists(Config())) << "failCreate " << failCreate;
  }
}

}  // namespace
}  // namespace installer
