// The faults a repair meets, through the real programs: a rebuild killed at
// any moment (in the window around the move of the data file too), index
// pages that loop, stale and foreign save files, a garbage dialog file, a
// table file that is a link, and a rebuild by another account. For each:
// what qel says and its exit code, what rmtool check says, the repair, and
// at the end every patient and visit as they were, none doubled, none lost
// (the practice's own export imported again changes nothing).
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/e2e/format_file_writer.h"
#include "tests/e2e/qel_data_test.h"
#include "tests/support/host_files.h"

namespace {

namespace fs = std::filesystem;

using e2e::kVisitFormat;

int32_t Int32At(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
  return static_cast<int32_t>(v);
}

void PutInt32(std::string& bytes, size_t at, int32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<char>(static_cast<uint32_t>(value) >> 8 * i);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The lines of a text file, sorted: the order of an export is the key order
// of the table it walks, which a rebuild may change for equal keys.
std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Makes the leftmost child of the root's first child page its root: a loop
// from a leaf back to the top of key `key` (1-based) of a table.
bool PlantIndexLoop(const std::string& table, int key) {
  std::string ix = testsupport::ReadHostFile(table + ".IX");
  int32_t base = 0, frame = 0;
  std::vector<int32_t> bases;
  for (int k = 0; k < 10 && base + 26 <= static_cast<int32_t>(ix.size()); ++k) {
    const int32_t pageSize = Int32At(ix, base + 12);
    if (pageSize <= 0) break;
    bases.push_back(base);
    base += pageSize;
  }
  const std::string dat = testsupport::ReadHostFile(table + ".DAT");
  const size_t keys = static_cast<uint8_t>(dat[16]);
  bases.resize(std::min(bases.size(), keys));
  for (size_t k = 0; k < bases.size(); ++k) frame += Int32At(ix, bases[k] + 12);
  if (key < 1 || key > static_cast<int>(bases.size())) return false;
  const int32_t b = bases[key - 1];
  const int32_t root = Int32At(ix, b + 16);
  const int64_t rootAt = static_cast<int64_t>(root) * frame + b;
  const int32_t child = Int32At(ix, rootAt + 2);
  if (root == 0 || child == 0) return false;  // a single page: no level to loop
  PutInt32(ix, static_cast<int64_t>(child) * frame + b + 2, root);
  testsupport::WriteHostFile(table + ".IX", ix);
  return true;
}

// The state a rebuild leaves when it is stopped right after the data file
// moved to the save name: the binding side file, the save file, no data
// file.
void StopAfterTheMove(const std::string& table) {
  const std::string name = fs::path(table).filename().string();
  testsupport::WriteHostFile(table + ".RBD",
                             "rebuild\r\ndata=" + name + ".DAT\r\nsave=" + name + ".SAV\r\nbytes=" +
                                 std::to_string(fs::file_size(table + ".DAT")) + "\r\n");
  fs::rename(table + ".DAT", table + ".SAV");
}

class RepairFaultsTest : public e2e::QelDataTest {
 protected:
  void SetUp() override {
    e2e::QelDataTest::SetUp();
    if (HasFatalFailure()) return;
    pristine_ = work_ + "/pristine";
    std::string out;
    ASSERT_EQ(e2e::RunCommand(e2e::ShellQuote(newpractice_) + " " + e2e::ShellQuote(pristine_) +
                                  " --demo-patients 400",
                              &out),
              0)
        << out;
    e2e::WriteFormat(pristine_ + "/VISITS.FMT", "Repair test", kVisitFormat);
    ASSERT_EQ(Qel(pristine_, "/a-e /t-IN.TXT"), 0)
        << testsupport::ReadHostFile(pristine_ + "/qel.out");
    reference_ = SortedLines(testsupport::ReadHostFile(pristine_ + "/IN.TXT"));
    ASSERT_EQ(reference_.size(), 800u);
  }

  void FreshCopy() {
    fs::remove_all(data_);
    fs::copy(pristine_, data_);
  }
  int Qel(const std::string& dir, const std::string& action) {
    return e2e::RunCommand("cd " + e2e::ShellQuote(dir) + " && exec " + e2e::ShellQuote(qel_) +
                           " " + action +
                           " '/b-VESTRA 1.0' /f-VISITS.FMT </dev/null >qel.out 2>&1");
  }
  int Rmtool(const std::string& args, std::string& out) {
    return e2e::RunCommand(e2e::ShellQuote(rmtool_) + " " + args + " 2>&1", &out);
  }
  // The directory checks clean, the practice's own export imported again
  // stores every line, and its export is the reference line for line.
  void ExpectEveryPatientOnce() {
    std::string out;
    EXPECT_EQ(Rmtool("check " + e2e::ShellQuote(data_), out), 0) << out;
    EXPECT_EQ(Qel(data_, "/a-i /t-IN.TXT"), 0) << testsupport::ReadHostFile(data_ + "/qel.out");
    ASSERT_EQ(Qel(data_, "/a-e /t-OUT.TXT"), 0) << testsupport::ReadHostFile(data_ + "/qel.out");
    EXPECT_EQ(SortedLines(testsupport::ReadHostFile(data_ + "/OUT.TXT")), reference_);
  }

  std::string pristine_;
  std::vector<std::string> reference_;
};

struct FaultCase {
  std::string what;
  std::function<void(const std::string& dir)> plant;
  // Of the import run on the planted directory; -1: 0 when the import
  // never met the fault, or 1 with qelSaid when it did.
  int qelExit;
  std::string qelSaid;
  std::string checkSaid;  // rmtool check DIR (exit 1)
  int rebuildExit;        // rmtool rebuild DIR
  std::string rebuildSaid;
  // What the user does after a refused rebuild (put the file in its place).
  std::function<void(const std::string& dir)> mend;
};

TEST_F(RepairFaultsTest, EveryFaultEndsWithEveryPatientOnceAndSaysItsCause) {
  const std::string outside = work_ + "/outside";
  fs::create_directories(outside);
  const std::string unfinished = "a rebuild of this table did not finish: run rmtool rebuild";
  std::vector<FaultCase> cases = {
      {"rebuild of Visits_2 stopped right after the move",
       [](const std::string& d) { StopAfterTheMove(d + "/Visits_2"); },
       100,
       unfinished,
       "a rebuild of this table did not finish",
       0,
       "Visits_2: rebuilt, clean",
       {}},
      {"rebuild of Chart__2 stopped right after the move",
       [](const std::string& d) { StopAfterTheMove(d + "/Chart__2"); },
       100,
       unfinished,
       "a rebuild of this table did not finish",
       0,
       "Chart__2: rebuilt, clean",
       {}},
      {"rebuild stopped with the new table made but empty",
       [](const std::string& d) {
         StopAfterTheMove(d + "/Visits_2");
         // The new table as the rebuild creates it: no record, marked.
         std::string header = testsupport::ReadHostFile(d + "/Visits_2.SAV");
         header.resize(static_cast<size_t>(Int32At(header, 12)));
         PutInt32(header, 0, -1);
         PutInt32(header, 4, 0);
         PutInt32(header, 8, 0);
         header[20] = 1;
         testsupport::WriteHostFile(d + "/Visits_2.DAT", header);
       },
       100,
       unfinished,
       "a rebuild of this table did not finish",
       0,
       "Visits_2: rebuilt, clean",
       {}},
      {"stale save file of 5 old visits",
       [](const std::string& d) {
         std::string bytes = testsupport::ReadHostFile(d + "/Visits_2.DAT");
         const int32_t length = Int32At(bytes, 12);
         bytes.resize(static_cast<size_t>(6 * length));
         PutInt32(bytes, 0, -1);
         PutInt32(bytes, 4, 0);
         PutInt32(bytes, 8, 5);
         testsupport::WriteHostFile(d + "/Visits_2.SAV", bytes);
       },
       0,
       "",
       "is stale: the table holds every one of its 5 live records",
       0,
       "was moved aside as",
       {}},
      {"foreign save file",
       [](const std::string& d) {
         std::string bytes = testsupport::ReadHostFile(d + "/Visits_2.DAT");
         const int32_t length = Int32At(bytes, 12);
         bytes.resize(static_cast<size_t>(6 * length));
         PutInt32(bytes, 8, 5);
         bytes[static_cast<size_t>(length) + 12] ^= 0x01;
         testsupport::WriteHostFile(d + "/Visits_2.SAV", bytes);
       },
       0, "", "no unfinished rebuild of it left it", 1,
       "1 of them not in the table, which holds 800; nothing was changed",
       [&](const std::string& d) { fs::rename(d + "/Visits_2.SAV", outside + "/Visits_2.SAV"); }},
      {"garbage dialog file",
       [](const std::string& d) {
         testsupport::WriteHostFile(d + "/Visits_2.DIA",
                                    std::string("\x01\x07\x00garbage of a failed disk", 27));
       },
       100,
       "To repair it, run: rmtool rebuild . Visits_2",
       "dialog file",
       0,
       "Visits_2: rebuilt, clean",
       {}},
      {"table file that is a link",
       [&](const std::string& d) {
         fs::rename(d + "/Chart__2.DAT", outside + "/Chart__2.DAT");
         fs::create_symlink(outside + "/Chart__2.DAT", d + "/Chart__2.DAT");
       },
       100, "Chart__2.DAT is a symbolic link", "Chart__2.DAT is a symbolic link", 1,
       "a rebuild never replaces one",
       [&](const std::string& d) {
         fs::remove(d + "/Chart__2.DAT");
         fs::rename(outside + "/Chart__2.DAT", d + "/Chart__2.DAT");
       }},
  };
  // A loop in every key of the two tables an import changes.
  const std::string probe = work_ + "/probe";
  for (const char* table : {"Chart__2", "Visits_2"})
    for (int key = 1; key <= 10; ++key) {
      fs::remove_all(probe);
      fs::copy(pristine_, probe);
      if (!PlantIndexLoop(probe + "/" + table, key)) continue;
      cases.push_back({std::string("index loop in ") + table + " key " + std::to_string(key),
                       [table, key](const std::string& d) {
                         ASSERT_TRUE(PlantIndexLoop(d + "/" + table, key));
                       },
                       -1,
                       "the table is damaged: run rmtool rebuild",
                       "mixes leaf and inner items",
                       0,
                       std::string(table) + ": rebuilt, clean",
                       {}});
    }
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    FreshCopy();
    c.plant(data_);
    if (HasFatalFailure()) return;
    const std::string before = testsupport::ReadHostFile(outside + "/Chart__2.DAT");
    const int qelExit = Qel(data_, "/a-i /t-IN.TXT");
    const std::string qelOut = testsupport::ReadHostFile(data_ + "/qel.out");
    if (c.qelExit >= 0 || qelExit != 0) {
      EXPECT_EQ(qelExit, c.qelExit < 0 ? 1 : c.qelExit) << qelOut;
      EXPECT_TRUE(Contains(qelOut, c.qelSaid)) << c.qelSaid << "\n" << qelOut;
    }
    EXPECT_EQ(testsupport::ReadHostFile(outside + "/Chart__2.DAT"), before)
        << "written through a link";
    std::string out;
    EXPECT_EQ(Rmtool("check " + e2e::ShellQuote(data_), out), 1) << out;
    EXPECT_TRUE(Contains(out, c.checkSaid)) << c.checkSaid << "\n" << out;
    EXPECT_EQ(Rmtool("rebuild " + e2e::ShellQuote(data_), out), c.rebuildExit) << out;
    EXPECT_TRUE(Contains(out, c.rebuildSaid)) << c.rebuildSaid << "\n" << out;
    // Nothing the programs made meanwhile had to be kept aside.
    EXPECT_FALSE(Contains(out, "is kept as")) << out;
    if (c.mend) {
      c.mend(data_);
      Rmtool("rebuild " + e2e::ShellQuote(data_), out);
    }
    ExpectEveryPatientOnce();
  }
}

// Rebuilds killed at random moments: whatever the moment, the programs
// refuse the table or find it sound, and the next rebuild ends with every
// patient once.
TEST_F(RepairFaultsTest, ARebuildKilledAtAnyMomentLosesAndDoublesNothing) {
  std::mt19937 random(20270103);
  // How long a whole rebuild takes here, to spread the kills over it.
  FreshCopy();
  const auto start = std::chrono::steady_clock::now();
  std::string out;
  ASSERT_EQ(Rmtool("rebuild " + e2e::ShellQuote(data_) + " --all", out), 0) << out;
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
  // The processes the rebuild makes for its tables are this test's to
  // wait for once rmtool is gone: each holds its table until it has ended.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  int refused = 0;
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE("kill " + std::to_string(trial));
    FreshCopy();
    const pid_t child = fork();
    if (child == 0) {
      setpgid(0, 0);
      const std::string command = e2e::ShellQuote(rmtool_) + " rebuild " + e2e::ShellQuote(data_) +
                                  " --all >/dev/null 2>&1";
      execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(child, child);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (whole + 1)));
    kill(child, SIGKILL);
    // rmtool and every process of its rebuild have ended (those it leaves
    // are killed with it), as after a kill of the terminal's job.
    while (waitpid(-child, nullptr, 0) > 0 || errno == EINTR) {
    }
    const int qelExit = Qel(data_, "/a-i /t-IN.TXT");
    const std::string qelOut = testsupport::ReadHostFile(data_ + "/qel.out");
    if (qelExit != 0) {
      ++refused;
      EXPECT_TRUE(Contains(qelOut, "rmtool rebuild")) << qelOut;
      EXPECT_EQ(Rmtool("check " + e2e::ShellQuote(data_), out), 1) << out;
    }
    ASSERT_EQ(Rmtool("rebuild " + e2e::ShellQuote(data_), out), 0) << out;
    ExpectEveryPatientOnce();
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_GT(refused, 0);
}

// A rebuild run by the superuser gives the practice's files their owner,
// group and mode back.
TEST_F(RepairFaultsTest, ARebuildByAnotherAccountKeepsOwnersAndModes) {
  if (geteuid() != 0) GTEST_SKIP() << "only the superuser can hand files to another account";
  FreshCopy();
  constexpr uid_t kOwner = 4242;
  constexpr gid_t kGroup = 4343;
  for (const auto& entry : fs::directory_iterator(data_)) {
    ASSERT_EQ(chown(entry.path().c_str(), kOwner, kGroup), 0);
    ASSERT_EQ(chmod(entry.path().c_str(), 0660), 0);
  }
  std::string out;
  ASSERT_EQ(Rmtool("rebuild " + e2e::ShellQuote(data_) + " --all", out), 0) << out;
  for (const char* name : {"Chart__2.DAT", "Chart__2.IX", "Visits_2.DAT", "Visits_2.IX"}) {
    struct stat st {};
    ASSERT_EQ(stat((data_ + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOwner) << name;
    EXPECT_EQ(st.st_gid, kGroup) << name;
    EXPECT_EQ(st.st_mode & 07777, 0660u) << name;
  }
  ExpectEveryPatientOnce();
}

// A rebuild by another member of the practice's group: the files made anew
// keep the group and the mode, so the owner still reads and writes them.
TEST_F(RepairFaultsTest, ARebuildByAGroupMemberKeepsTheGroupAndTheMode) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs the superuser and setpriv to run as another member";
  FreshCopy();
  constexpr uid_t kOwner = 4242, kMember = 4244;
  constexpr gid_t kGroup = 4343;
  ASSERT_EQ(chmod(work_.c_str(), 0755), 0);
  ASSERT_EQ(chown(data_.c_str(), kOwner, kGroup), 0);
  ASSERT_EQ(chmod(data_.c_str(), 02770), 0);
  for (const auto& entry : fs::directory_iterator(data_)) {
    ASSERT_EQ(chown(entry.path().c_str(), kOwner, kGroup), 0);
    ASSERT_EQ(chmod(entry.path().c_str(), 0660), 0);
  }
  std::string out;
  ASSERT_EQ(e2e::RunCommand("/usr/bin/setpriv --reuid=" + std::to_string(kMember) +
                                " --regid=" + std::to_string(kGroup) + " --clear-groups " +
                                e2e::ShellQuote(rmtool_) + " rebuild " + e2e::ShellQuote(data_) +
                                " --all 2>&1",
                            &out),
            0)
      << out;
  for (const char* name : {"Chart__2.DAT", "Chart__2.IX", "Visits_2.DAT", "Visits_2.IX"}) {
    struct stat st {};
    ASSERT_EQ(stat((data_ + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, kGroup) << name;
    EXPECT_EQ(st.st_mode & 07777, 0660u) << name;
  }
  ExpectEveryPatientOnce();
}

// A table file the user may not write is named so, on a shared network
// too, and never taken for a table another station holds: no wait, no
// advice to wait.
TEST_F(RepairFaultsTest, AFileThatCannotBeWrittenIsNamedSoNeverAsInUse) {
  FreshCopy();
  ASSERT_EQ(chmod((data_ + "/Chart__2.DAT").c_str(), 0444), 0);
  const int exit = e2e::RunCommand("export VESTRA_LOCK_WAIT=60; cd " + e2e::ShellQuote(data_) +
                                   " && exec " + e2e::ShellQuote(qel_) +
                                   " /n-2 /w-3 /a-i /t-IN.TXT '/b-VESTRA 1.0' /f-VISITS.FMT "
                                   "</dev/null >qel.out 2>&1");
  const std::string out = testsupport::ReadHostFile(data_ + "/qel.out");
  EXPECT_EQ(exit, 100) << out;
  EXPECT_TRUE(Contains(out, "cannot be written (check their permissions)")) << out;
  EXPECT_FALSE(Contains(out, "in use")) << out;
  EXPECT_FALSE(Contains(out, "waiting")) << out;
  ASSERT_EQ(chmod((data_ + "/Chart__2.DAT").c_str(), 0660), 0);
  ExpectEveryPatientOnce();
}

// A data directory reached through a link is the directory itself.
TEST_F(RepairFaultsTest, ADataDirectoryReachedThroughALinkWorks) {
  FreshCopy();
  const std::string link = work_ + "/through";
  fs::create_symlink(data_, link);
  EXPECT_EQ(Qel(link, "/a-i /t-IN.TXT"), 0) << testsupport::ReadHostFile(link + "/qel.out");
  std::string out;
  EXPECT_EQ(Rmtool("rebuild " + e2e::ShellQuote(link) + " --all", out), 0) << out;
  ExpectEveryPatientOnce();
}

}  // namespace
