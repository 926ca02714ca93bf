// The repair tool under the files and faults a practice meets: a stray or
// older save file, a rebuild killed half-way, a header that names more
// records than its file holds, a nearly full disk, links planted where the
// rebuild makes its files, a table held open by another program, and a
// path that is not there. Each case runs the real rmtool on a real data
// directory and compares every record with a listing taken before.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "platform/dos/dos.h"
#include "tests/e2e/qel_data_test.h"

namespace {

namespace fs = std::filesystem;
namespace dos = platform::dos;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void PokeInt32(const std::string& path, int64_t offset, int32_t value) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(offset);
  for (int i = 0; i < 4; ++i)
    f.put(static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF));
}

void PokeByte(const std::string& path, int64_t offset, char value) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(offset);
  f.put(value);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class RmtoolRepairTest : public e2e::QelDataTest {
 protected:
  void SetUp() override {
    e2e::QelDataTest::SetUp();
    if (HasFatalFailure()) return;
    MakePractice(data_, 30);
  }
  void TearDown() override {
    if (mounted_) umount2((work_ + "/disk").c_str(), MNT_DETACH);
    e2e::QelDataTest::TearDown();
  }

  void MakePractice(const std::string& dir, int patients) {
    std::string out;
    ASSERT_EQ(e2e::RunCommand(e2e::ShellQuote(newpractice_) + " " + e2e::ShellQuote(dir) +
                                  " --demo-patients " + std::to_string(patients),
                              &out),
              0)
        << out;
  }

  int Rmtool(const std::string& args, std::string& out) {
    return e2e::RunCommand(e2e::ShellQuote(rmtool_) + " " + args, &out);
  }

  // The live records of a table as rmtool lists them, without their
  // numbers (a rebuild renumbers).
  std::multiset<std::string> Records(const std::string& table) {
    std::string out;
    Rmtool("dump " + e2e::ShellQuote(table), out);
    std::multiset<std::string> records;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("record ", 0) == 0) records.insert(line.substr(line.find(": ") + 2));
    return records;
  }

  std::map<std::string, std::string> Files(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir))
      // The run log records every rebuild tried, also one that changed nothing.
      if (entry.path().filename() != "QELAUDIT.LOG")
        files[entry.path().filename().string()] =
            fs::is_symlink(entry.symlink_status()) ? "link" : ReadBytes(entry.path().string());
    return files;
  }

  // A small disk of its own, for the room cases; false when this machine
  // does not let the test mount one.
  bool MountSmallDisk(const std::string& dir) {
    fs::create_directories(dir);
    if (geteuid() != 0 || mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=2m") != 0) return false;
    mounted_ = true;
    return true;
  }

  bool mounted_ = false;
};

struct RepairCase {
  const char* what;
  const char* table;
  // Changes the directory before the run; the listing is taken after it.
  std::function<void(RmtoolRepairTest&, const std::string& dir)> plant;
  std::string command;  // after "rmtool "; DIR stands for the data directory
  int exitCode;
  std::vector<std::string> said;
  bool unchanged;  // every file of the directory as it was
};

TEST_F(RmtoolRepairTest, EveryCaseKeepsEveryRecordAndSaysWhatHappened) {
  const std::string smaller = work_ + "/smaller";
  MakePractice(smaller, 10);
  const std::string victim = work_ + "/victim";
  const RepairCase cases[] = {
      {"garbage save file",
       "Visits_2",
       [](RmtoolRepairTest&, const std::string& dir) {
         WriteBytes(dir + "/Visits_2.SAV", std::string("\x07\x01\x09\x03", 4));
       },
       "rebuild DIR Visits_2",
       1,
       {"Visits_2.SAV is no save file of this table", "nothing was changed"},
       true},
      {"garbage save file, checked",
       "Visits_2",
       [](RmtoolRepairTest&, const std::string& dir) {
         WriteBytes(dir + "/Visits_2.SAV", std::string("\x07\x01\x09\x03", 4));
       },
       "check DIR",
       1,
       {"Visits_2.SAV lies beside the table but is no save file of it", "move it out"},
       true},
      // The smaller practice's patients are the first of the larger one's:
      // its visits are all in the table, and the save file is stale.
      {"stale save file, checked",
       "Visits_2",
       [&](RmtoolRepairTest&, const std::string& dir) {
         fs::copy_file(smaller + "/Visits_2.DAT", dir + "/Visits_2.SAV");
       },
       "check DIR",
       1,
       {"is stale: the table holds every one of its 17 live records"},
       true},
      {"stale save file",
       "Visits_2",
       [&](RmtoolRepairTest&, const std::string& dir) {
         fs::copy_file(smaller + "/Visits_2.DAT", dir + "/Visits_2.SAV");
       },
       "rebuild DIR",
       0,
       {"the stale save file", "was moved aside as", "Visits_2.S01",
        "checked clean and left alone: Chart__2"},
       false},
      {"save file holding a record the table lacks",
       "Visits_2",
       [&](RmtoolRepairTest&, const std::string& dir) {
         std::string bytes = ReadBytes(smaller + "/Visits_2.DAT");
         const int32_t length = static_cast<uint8_t>(bytes[12]) | static_cast<uint8_t>(bytes[13])
                                                                      << 8;
         bytes[length + 10] ^= 0x20;
         WriteBytes(dir + "/Visits_2.SAV", bytes);
       },
       "rebuild DIR",
       1,
       {"was not left by an unfinished rebuild",
        "it holds 17 live records, 1 of them not in the "
        "table, which holds 60",
        "nothing was changed"},
       true},
      {"header naming too many records",
       "Visits_2",
       [](RmtoolRepairTest&, const std::string& dir) {
         PokeInt32(dir + "/Visits_2.DAT", 8, 200000);
       },
       "rebuild DIR",
       0,
       {"Visits_2: rebuilt, clean"},
       false},
      {"planted links at the log and the index",
       "Chart__2",
       [&](RmtoolRepairTest&, const std::string& dir) {
         // Record 2 made a copy of record 1: its unique key repeats, so the
         // rebuild writes the log.
         const std::string data = dir + "/Chart__2.DAT";
         std::string bytes = ReadBytes(data);
         const int32_t length = static_cast<uint8_t>(bytes[12]) | static_cast<uint8_t>(bytes[13])
                                                                      << 8;
         bytes.replace(2 * length, length, bytes.substr(length, length));
         WriteBytes(data, bytes);
         WriteBytes(victim, "keep");
         fs::create_symlink(victim, dir + "/Chart__2.MSG");
       },
       "rebuild DIR",
       0,
       {"Chart__2: rebuilt, clean", "records dropped for repeated unique keys"},
       false},
      // A table file that is a link is never replaced, nor written through.
      {"an index file that is a link",
       "Chart__2",
       [&](RmtoolRepairTest&, const std::string& dir) {
         fs::rename(dir + "/Chart__2.IX", victim);
         fs::create_symlink(victim, dir + "/Chart__2.IX");
       },
       "rebuild DIR Chart__2",
       1,
       {"Chart__2.IX is a symbolic link; a rebuild never replaces one", "nothing was changed"},
       true},
      {"a path that is not there",
       "Visits_2",
       {},
       "check DIR/nothing-here",
       1,
       {"does not exist"},
       true},
      {"a directory that is not there",
       "Visits_2",
       {},
       "check DIR/none/Chart__2",
       1,
       {"the directory", "does not exist"},
       true},
  };
  const std::string pristine = work_ + "/pristine";
  fs::copy(data_, pristine);
  for (const RepairCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data_);
    fs::copy(pristine, data_);
    if (c.plant) c.plant(*this, data_);
    const std::multiset<std::string> before = Records(data_ + "/" + c.table);
    ASSERT_FALSE(before.empty());
    const auto files = Files(data_);
    std::string command = c.command;
    command.replace(command.find("DIR"), 3, e2e::ShellQuote(data_));
    std::string out;
    EXPECT_EQ(Rmtool(command, out), c.exitCode) << out;
    for (const std::string& part : c.said) EXPECT_TRUE(Contains(out, part)) << part << "\n" << out;
    if (c.unchanged) {
      EXPECT_EQ(Files(data_), files);
    }
    std::multiset<std::string> after = Records(data_ + "/" + c.table);
    if (fs::exists(data_ + "/Visits_2.D01")) {
      // What the table lacks is in the data file kept aside, byte for byte.
      EXPECT_EQ(ReadBytes(data_ + "/Visits_2.D01"), files.at("Visits_2.DAT"));
      EXPECT_LT(after.size(), before.size());
      after = before;
    }
    if (std::string(c.table) == "Chart__2" && fs::exists(data_ + "/Chart__2.MSG")) {
      EXPECT_FALSE(fs::is_symlink(data_ + "/Chart__2.MSG"));
      EXPECT_EQ(ReadBytes(victim), "keep");
      // Only the repeat went, to the log; every other record is there.
      EXPECT_EQ(after.size() + 1, before.size());
      for (const std::string& r : before) EXPECT_TRUE(after.count(r) > 0);
      continue;
    }
    EXPECT_EQ(after, before);
    if (c.unchanged) continue;
    std::string check;
    EXPECT_EQ(Rmtool("check " + e2e::ShellQuote(data_), check), 0) << check;
  }
}

// A rebuild killed between moving the data to the save file and its end
// (here by the file size limit, as the new data file grows) is finished by
// running it again; nothing is lost.
TEST_F(RmtoolRepairTest, AKilledRebuildIsFinishedByTheNextRun) {
  const std::string table = data_ + "/Visits_2";
  const std::multiset<std::string> before = Records(table);
  PokeByte(table + ".DAT", 20, 1);
  std::string out;
  EXPECT_NE(e2e::RunCommand("ulimit -f 40; exec " + e2e::ShellQuote(rmtool_) + " rebuild " +
                                e2e::ShellQuote(data_) + " Visits_2",
                            &out),
            0)
      << out;
  ASSERT_TRUE(fs::exists(table + ".SAV")) << out;
  EXPECT_EQ(Rmtool("check " + e2e::ShellQuote(data_), out), 1);
  EXPECT_TRUE(Contains(out, "a rebuild of this table did not finish")) << out;

  EXPECT_EQ(Rmtool("rebuild " + e2e::ShellQuote(data_), out), 0) << out;
  EXPECT_TRUE(Contains(out, "Visits_2: rebuilt, clean")) << out;
  EXPECT_FALSE(fs::exists(table + ".D01"));
  EXPECT_FALSE(fs::exists(table + ".SAV"));
  EXPECT_EQ(Records(table), before);
  EXPECT_EQ(Rmtool("check " + e2e::ShellQuote(data_), out), 0) << out;
}

// A directory's tables rebuilt side by side (each in a process of its own)
// say and make what they say and make rebuilt one after the other, as on a
// machine with one processor: the same lines in the same order, the same
// exit code, the same files.
TEST_F(RmtoolRepairTest, TablesRebuiltSideBySideEndAsOneAfterTheOther) {
  const std::string damaged = work_ + "/damaged";
  fs::copy(data_, damaged);
  PokeByte(damaged + "/Chart__2.DAT", 20, 1);
  fs::remove(damaged + "/Visits_2.IX");
  PokeByte(damaged + "/Therapy2.DAT", 20, 1);
  struct Run {
    int exitCode;
    std::string said;
    std::map<std::string, std::string> files;
  };
  auto run = [&](const std::string& prefix) {
    fs::remove_all(data_);
    fs::copy(damaged, data_);
    Run r;
    r.exitCode = e2e::RunCommand(
        prefix + e2e::ShellQuote(rmtool_) + " rebuild " + e2e::ShellQuote(data_), &r.said);
    r.files = Files(data_);
    return r;
  };
  const Run oneCore = run("taskset -c 0 ");
  const Run everyCore = run("");
  EXPECT_EQ(oneCore.exitCode, 0) << oneCore.said;
  EXPECT_TRUE(Contains(oneCore.said, "Visits_2: rebuilt, clean")) << oneCore.said;
  EXPECT_TRUE(Contains(oneCore.said, "checked clean and left alone: ProcDia2")) << oneCore.said;
  EXPECT_EQ(everyCore.exitCode, oneCore.exitCode);
  EXPECT_EQ(everyCore.said, oneCore.said);
  EXPECT_TRUE(everyCore.files == oneCore.files);
}

// With too little room the rebuild says how much it needs and changes
// nothing; with room it goes on.
TEST_F(RmtoolRepairTest, ANearlyFullDiskChangesNothing) {
  const std::string disk = work_ + "/disk";
  if (!MountSmallDisk(disk)) GTEST_SKIP() << "this machine lets the test mount no disk of its own";
  const std::string dir = disk + "/data";
  fs::copy(data_, dir);
  PokeByte(dir + "/Visits_2.DAT", 20, 1);
  const std::multiset<std::string> before = Records(dir + "/Visits_2");
  struct statvfs vfs;
  ASSERT_EQ(statvfs(disk.c_str(), &vfs), 0);
  const int64_t free = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
  WriteBytes(disk + "/filler", std::string(static_cast<size_t>(free - 40 * 1024), 'x'));
  const auto files = Files(dir);

  std::string out;
  EXPECT_EQ(Rmtool("rebuild " + e2e::ShellQuote(dir), out), 1) << out;
  EXPECT_TRUE(Contains(out, "not enough room on the disk")) << out;
  EXPECT_TRUE(Contains(out, "are free; nothing was changed")) << out;
  EXPECT_EQ(Files(dir), files);

  fs::remove(disk + "/filler");
  EXPECT_EQ(Rmtool("rebuild " + e2e::ShellQuote(dir), out), 0) << out;
  EXPECT_EQ(Records(dir + "/Visits_2"), before);
}

// A log an earlier rebuild left (or a file put there) is not news of this
// rebuild: no record was dropped, and the log is left as it was.
TEST_F(RmtoolRepairTest, AnOldLogIsNotTakenForRecordsDropped) {
  WriteBytes(data_ + "/Chart__2.MSG", "an earlier rebuild's log");
  PokeByte(data_ + "/Chart__2.DAT", 20, 1);
  std::string out;
  EXPECT_EQ(Rmtool("rebuild " + e2e::ShellQuote(data_), out), 0) << out;
  EXPECT_TRUE(Contains(out, "Chart__2: rebuilt, clean")) << out;
  EXPECT_FALSE(Contains(out, "records dropped")) << out;
  EXPECT_EQ(ReadBytes(data_ + "/Chart__2.MSG"), "an earlier rebuild's log");
}

// A table another program holds open is in use: check and rebuild say so
// and change nothing.
TEST_F(RmtoolRepairTest, ATableInUseIsLeftAsItIs) {
  PokeByte(data_ + "/Visits_2.DAT", 20, 1);
  const auto files = Files(data_);
  dos::Result held = dos::Open(data_ + "/Visits_2.DAT", dos::kAccessReadWrite);
  ASSERT_TRUE(held.ok()) << held.error;
  std::string out;
  EXPECT_EQ(Rmtool("check " + e2e::ShellQuote(data_ + "/Visits_2"), out), 1);
  EXPECT_TRUE(Contains(out, "is in use by another program or station")) << out;
  // The directory: the table in use is not counted as a problem of it.
  EXPECT_EQ(Rmtool("check " + e2e::ShellQuote(data_), out), 1);
  EXPECT_TRUE(Contains(out, data_ + ": 0 problem(s); 1 table in use and not checked\n")) << out;
  EXPECT_EQ(Rmtool("rebuild " + e2e::ShellQuote(data_), out), 1);
  EXPECT_TRUE(Contains(out, "Visits_2 is in use by another program or station")) << out;
  EXPECT_TRUE(Contains(out, "nothing was changed")) << out;
  EXPECT_EQ(Files(data_), files);
  dos::Close(static_cast<dos::Handle>(held.value));

  // A data directory reached through a link works as any other.
  const std::string link = work_ + "/through-link";
  fs::create_directory_symlink(data_, link);
  EXPECT_EQ(Rmtool("rebuild " + e2e::ShellQuote(link), out), 0) << out;
  EXPECT_TRUE(Contains(out, "Visits_2: rebuilt, clean")) << out;
}

}  // namespace

namespace {

// qel finds two damaged tables: it names both and gives one command, and
// that command repairs them all.
TEST_F(RmtoolRepairTest, TheStartUpNamesEveryDamagedTableInOneCommand) {
  const std::multiset<std::string> charts = Records(data_ + "/Chart__2");
  const std::multiset<std::string> visits = Records(data_ + "/Visits_2");
  PokeByte(data_ + "/Chart__2.DAT", 20, 1);
  PokeByte(data_ + "/Visits_2.DAT", 20, 1);
  std::string console;
  EXPECT_EQ(e2e::RunCommand("cd " + e2e::ShellQuote(data_) + " && " + e2e::ShellQuote(qel_) +
                                " /a-e /t-OUT.TXT </dev/null",
                            &console),
            100);
  const std::string advice = "To repair them all, run: ";
  EXPECT_TRUE(Contains(console,
                       "Could not Open\nChart__2\nError Number : 10010\n"
                       "Also damaged: Visits_2\n" +
                           advice + "rmtool rebuild . Chart__2 Visits_2\n"))
      << console;
  const size_t at = console.find(advice);
  ASSERT_NE(at, std::string::npos);
  std::string command = console.substr(at + advice.size() + std::string("rmtool ").size());
  command = command.substr(0, command.find('\n'));
  std::string out;
  EXPECT_EQ(
      e2e::RunCommand(
          "cd " + e2e::ShellQuote(data_) + " && " + e2e::ShellQuote(rmtool_) + " " + command, &out),
      0)
      << out;
  EXPECT_EQ(Records(data_ + "/Chart__2"), charts);
  EXPECT_EQ(Records(data_ + "/Visits_2"), visits);
  EXPECT_EQ(Rmtool("check " + e2e::ShellQuote(data_), out), 0) << out;
}

}  // namespace
