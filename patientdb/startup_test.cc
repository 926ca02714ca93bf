// Database start-up: the switch table, the open-file check in a child
// process with a lowered limit, and the record manager start and its
// failure report.
#include "patientdb/startup.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>

#include "patientdb/rmcalls.h"
#include "platform/dos/dos.h"
#include "recordmgr/recordmgr.h"
#include "tests/support/console_capture.h"
#include "util/console.h"

namespace patientdb {
namespace {

// Death tests match what the child writes to standard error; the message
// must not wait for a key there.
void ToStandardError(std::string_view text, bool) {
  // The view carries its own length and need not end in a zero byte, so the size goes along with
  // the pointer.
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// One row of the table: the parameters go to a single call in this order, and the console lines
// must match exactly, in order and number. An empty list therefore demands silence. Each row needs
// a check, because calling an empty std::function throws.
struct SwitchCase {
  std::vector<std::string> params;
  std::vector<std::string> lines;
  std::function<void(const StartSettings&)> check;
};

TEST(DatabaseSwitchesTest, Table) {
  const SwitchCase cases[] = {
      {{"/n-3"}, {}, [](const StartSettings& s) { EXPECT_EQ(s.networkType, 3); }},
      {{"/N-9"},
       {"Invalid Network! 9\a"},
       [](const StartSettings& s) { EXPECT_EQ(s.networkType, 0); }},
      {{"/n-x"},
       {"Invalid Network! x\a"},
       [](const StartSettings& s) { EXPECT_EQ(s.networkType, 0); }},
      {{"/n-2", "/n-"},
       {"Invalid Network! \a"},
       [](const StartSettings& s) { EXPECT_EQ(s.networkType, 2); }},
      {{"/d-C:\\DATA"}, {}, [](const StartSettings& s) { EXPECT_EQ(s.dataDir, "C:\\DATA\\"); }},
      {{"/d-A:"}, {}, [](const StartSettings& s) { EXPECT_EQ(s.dataDir, "A:"); }},
      {{"/D-C:\\DATA\\"}, {}, [](const StartSettings& s) { EXPECT_EQ(s.dataDir, "C:\\DATA\\"); }},
      {{"/d-/srv/practice"},
       {},
       [](const StartSettings& s) { EXPECT_EQ(s.dataDir, "/srv/practice/"); }},
      {{"/d-\"/srv/practice\""},
       {},
       [](const StartSettings& s) { EXPECT_EQ(s.dataDir, "/srv/practice/"); }},
      {{"/e-C:\\VESTRA"},
       {},
       [](const StartSettings& s) { EXPECT_EQ(s.programDir, "C:\\VESTRA\\"); }},
      {{"/z-B:"}, {}, [](const StartSettings& s) { EXPECT_EQ(s.settingZ, "B:"); }},
      {{"/w-12"}, {}, [](const StartSettings& s) { EXPECT_EQ(s.workstationId, 12); }},
      {{"/w-12", "/w-abc"}, {}, [](const StartSettings& s) { EXPECT_EQ(s.workstationId, 0); }},
      {{"/x-yes"}, {}, [](const StartSettings& s) { EXPECT_TRUE(s.useEms); }},
      {{"/x-no"}, {}, [](const StartSettings& s) { EXPECT_FALSE(s.useEms); }},
      {{"/r-Y"}, {}, [](const StartSettings& s) { EXPECT_TRUE(s.settingR); }},
      {{"/s-MAVEN"}, {}, [](const StartSettings& s) { EXPECT_TRUE(s.settingS); }},
      {{"/s-maven"}, {}, [](const StartSettings& s) { EXPECT_FALSE(s.settingS); }},
      {{"/u-" + std::string(50, 'u')},
       {},
       [](const StartSettings& s) { EXPECT_EQ(s.settingU, std::string(40, 'u')); }},
      // The exchanger's own switches, and the pieces of their quoted values,
      // are left to it; anything else is still named.
      {{"/t-export.txt", "plain", "/q", "/a-", "/k-CSV", "/b-\"VESTRA", "1.0\"", "/P-yes", "/f-X"},
       {"plain Not Understood\a", "/q Not Understood\a"},
       [](const StartSettings& s) { EXPECT_EQ(s.dataDir, ""); }},
      {{"/j-\"two", "words\"", "/b-\"never", "closed"},
       {"/j-\"two words\" Not Understood\a"},
       [](const StartSettings& s) { EXPECT_EQ(s.dataDir, ""); }},
      {{"/d-\"/srv/my", "data\""},
       {},
       [](const StartSettings& s) { EXPECT_EQ(s.dataDir, "/srv/my data/"); }},
  };
  // Settings start afresh for each row, so only the parameters within a row build on each other.
  // That shows in the two-parameter rows: a bad network number after "/n-2" leaves 2 in place,
  // while "/w-abc" after "/w-12" puts the station back to 0.
  for (const SwitchCase& c : cases) {
    // The first parameter names the row in a failure message, so a row must have at least one.
    SCOPED_TRACE(c.params.front());
    StartSettings settings;
    EXPECT_EQ(ReadDatabaseSwitches(c.params, settings), c.lines);
    c.check(settings);
  }
}

// The variable belongs to the whole process, so it is removed again before the test ends;
// otherwise later tests would compare with the changed word.
TEST(DatabaseSwitchesTest, ServiceWordIsASetting) {
  ::setenv(std::string(kServiceWordVariable).c_str(), "OTHERWORD", 1);
  StartSettings settings;
  ReadDatabaseSwitches({"/s-MAVEN"}, settings);
  EXPECT_FALSE(settings.settingS);
  // The same settings object is used again, so this also shows the switch turning from false to
  // true.
  ReadDatabaseSwitches({"/s-OTHERWORD"}, settings);
  EXPECT_TRUE(settings.settingS);
  ::unsetenv(std::string(kServiceWordVariable).c_str());
  // A replacement word was in force a moment ago in this process, so the default can only come
  // back if the variable is looked up anew instead of being kept from an earlier call.
  EXPECT_EQ(ServiceWord(), "MAVEN");
}

// Only the middle line depends on the code: a failed network set-up gets a hint in words, while a
// code such as 10000 is shown as its number.
TEST(StartFailureTest, Lines) {
  EXPECT_EQ(StartFailureLines(recordmgr::kNetSetupFailed),
            (std::vector<std::string>{"ERROR: Cannot Initialize Database",
                                      "Invalid Workstation ID use /W=<wsid>", "Program Ended"}));
  EXPECT_EQ(StartFailureLines(10000)[1], "Error # 10000");
}

// The engine and the "has started" mark both outlive a test, so they are put back before and after
// each one. Stopping the engine alone would turn the next StartDatabaseWith into a no-op; clearing
// the mark alone would send it to an engine that is still running and refuses.
class StartDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recordmgr::StopRecordManager();
    ResetDatabaseStart();
  }
  void TearDown() override {
    recordmgr::StopRecordManager();
    ResetDatabaseStart();
    // The station number is kept outside the engine and is not undone by stopping it; 0 means
    // none.
    rmcalls::SetStationNumber(0);
    platform::dos::RunExitProcedures();
  }
};

TEST_F(StartDatabaseTest, StartsOnceWithStationAndExpandedMemory) {
  StartSettings settings;
  ReadDatabaseSwitches({"/w-12", "/x-yes"}, settings);
  StartDatabaseWith(settings);
  EXPECT_TRUE(DatabaseStarted());
  EXPECT_TRUE(recordmgr::RecordManagerStarted());
  EXPECT_EQ(rmcalls::StationNumber(), 12);
  // The upper 16 bits count the expanded-memory buffers, so a value above 0 shows that "/x-yes"
  // reached the record manager.
  EXPECT_GT(StartedBuffers() >> 16, 0);
  // A second start does nothing (the engine would refuse a second start).
  StartDatabaseWith(settings);
  // Had the second call got through to the engine, its refusal would have left this status false.
  EXPECT_TRUE(recordmgr::rmOk);

  // Both steps are needed before another start can take effect; the default settings then ask for
  // no expanded memory, and the high half must fall to 0.
  recordmgr::StopRecordManager();
  ResetDatabaseStart();
  StartDatabaseWith(StartSettings{});
  EXPECT_EQ(StartedBuffers() >> 16, 0);
}

// The heap's page buffers come from the setting, within 8..10000; the
// expanded-memory ones (the high half of the count) are added on top.
TEST_F(StartDatabaseTest, HeapPageBuffersAreASetting) {
  const std::string variable(kPageBuffersVariable);
  struct Case {
    const char* value;  // nullptr: unset
    bool ems;
    int32_t heap, ems300;
  };
  // The rows cover the unset default, a value taken as it is, 3 raised to the lower limit 8, and
  // 99999 cut to 10000. Text that is no number gives the default 5000, not a limit. The last row
  // checks that both kinds of buffer are counted apart.
  for (const Case& c : std::vector<Case>{{nullptr, false, 5000, 0},
                                         {"15", false, 15, 0},
                                         {"3", false, 8, 0},
                                         {"99999", false, 10000, 0},
                                         {"many", false, 5000, 0},
                                         {"500", true, 500, 300}}) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    if (c.value)
      ::setenv(variable.c_str(), c.value, 1);
    else
      ::unsetenv(variable.c_str());
    StartSettings settings;
    settings.useEms = c.ems;
    StartDatabaseWith(settings);
    // Both counts share one 32-bit value. For the last row it is 300 * 65536 + 500 = 19661300: the
    // mask gives back 500 and the shift 300. The largest heap count, 10000, fits in the low 16
    // bits.
    EXPECT_EQ(StartedBuffers() & 0xFFFF, c.heap);
    EXPECT_EQ(StartedBuffers() >> 16, c.ems300);
    // Without this the next row's start would return at once, and the count of the row before
    // would be checked again.
    recordmgr::StopRecordManager();
    ResetDatabaseStart();
  }
  ::unsetenv(variable.c_str());
}

TEST_F(StartDatabaseTest, ReadsTheProgramsParameters) {
  testsupport::ConsoleCapture console;
  std::vector<std::string> args = {"qel", "/t-in.txt", "/q-1", "/n-x", "/d-C:\\DATA", "/w-7"};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not grow or change from here on.
  for (std::string& a : args) argv.push_back(a.data());
  platform::dos::SetArguments(static_cast<int>(argv.size()), argv.data());
  // The settings are shared by the whole process, so switches applied by an earlier run must not
  // show through here.
  DatabaseSettings() = DefaultStartSettings();
  StartDatabase();
  EXPECT_TRUE(DatabaseStarted());
  // "/t-in.txt" belongs to the exchanger and yields no line. The other two complaints appear in
  // parameter order, each with a line end after its bell.
  EXPECT_EQ(console.Text(), "/q-1 Not Understood\a\nInvalid Network! x\a\n");
  EXPECT_EQ(DatabaseSettings().dataDir, "C:\\DATA\\");
  EXPECT_EQ(DatabaseSettings().networkType, 0);
  EXPECT_EQ(rmcalls::StationNumber(), 7);
  // The fixture does not restore the shared settings, so the test does it itself.
  DatabaseSettings() = DefaultStartSettings();
}

TEST_F(StartDatabaseTest, TooFewFilesEndWithCode12) {
  // The statement runs in a child process, so the lowered limit, the console hook and the exit
  // itself do not touch this one.
  EXPECT_EXIT(
      {
        util::SetConsoleHook(ToStandardError);
        // Leave room for fewer than the 33 files the check opens.
        struct rlimit limit;
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 24;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        StartDatabaseWith(StartSettings{});
      },
      ::testing::ExitedWithCode(12),
      "^CONFIG.SYS has fewer files than needed to run KRV 2.0.\nIt should be a least 40\n$");
}

TEST_F(StartDatabaseTest, AnEngineThatDoesNotStartEndsWithCode100) {
  // Starting the engine directly does not mark the database as started. StartDatabaseWith
  // therefore goes on to its own start, which the running engine refuses with 10450.
  EXPECT_EXIT(
      {
        util::SetConsoleHook(ToStandardError);
        recordmgr::StartRecordManager(recordmgr::kSingleUser, 1000000, 0);  // started already: 10450
        StartDatabaseWith(StartSettings{});
      },
      ::testing::ExitedWithCode(100),
      "ERROR: Cannot Initialize Database\nError # 10450\nProgram Ended\n"
      "Press any Key to Continue...\n");
}

}  // namespace
}  // namespace patientdb
