// The run log: its lines, their one write under a lock between processes,
// and the logs it refuses to write.
#include "patientdb/audit_log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>

#include <fstream>
#include <sstream>

#include "platform/dos/dos.h"
#include "tests/support/temp_dir.h"

namespace patientdb {
namespace {

// Binary mode keeps the bytes as stored, so the size of the result can stand for the size of the
// log; a file that cannot be opened reads as empty.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// std::getline drops the line ends and adds no empty line after the last one: "a\nb\n" gives two
// lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The program is set because AppendAudit would otherwise log the name of the test binary. The
// outcome stays empty, which AppendAudit writes as "completed", and the empty table leaves out the
// table= part.
AuditEntry Import(std::string textFile) {
  AuditEntry entry;
  entry.program = "qel";
  entry.action = "import";
  entry.textFile = std::move(textFile);
  entry.formatFile = "ALL.FMT";
  entry.counts = "lines=3 stored=2 not-stored=1";
  return entry;
}

TEST(AuditLogTest, ALineHoldsWhoWhatWhenAndNoMore) {
  testsupport::TempDir dir;
  // Under 022 a file made with the plain mode 0666 would end up readable by others, so the mode
  // check below shows that the log itself withholds those bits.
  const mode_t old = umask(022);
  std::string why;
  // A name given with a line end or a quote cannot start a line of its own.
  ASSERT_TRUE(AppendAudit(dir.Dir(), Import("C:\\IN\\PAT \"1\".TXT\nx"), why)) << why;
  ASSERT_TRUE(AppendAudit(dir.Dir(), Import("/tmp/b.csv"), why)) << why;
  umask(old);
  const std::string path = dir / "QELAUDIT.LOG";
  const std::vector<std::string> lines = Lines(ReadAll(path));
  ASSERT_EQ(lines.size(), 2u);
  const std::string& line = lines[0];
  // The date, as in 2027-01-03, fills positions 0 to 9, so the T of the time stamp stands at 10.
  EXPECT_EQ(line[10], 'T') << line;
  EXPECT_NE(line.find(" user=" + platform::dos::UserName() +
                      " station=0 program=qel action=import"
                      " text=\"C:\\IN\\PAT \\x221\\x22.TXT\\x0ax\" format=\"ALL.FMT\""
                      " lines=3 stored=2 not-stored=1 outcome=\"completed\""),
            std::string::npos)
      << line;
  EXPECT_NE(lines[1].find("text=\"/tmp/b.csv\""), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07, 0u);  // nothing for others under umask 022

  // rmtool log shows it, and --since picks by time.
  std::FILE* out = std::tmpfile();
  EXPECT_EQ(AuditLogCommand({dir.Dir(), "--since", "1999-01-01"}, out, stderr), 0);
  // The log's lines hold no raw control characters, so showing them adds no escapes and the output
  // is as long as the file.
  EXPECT_EQ(std::ftell(out), static_cast<long>(ReadAll(path).size()));
  // Rewinding does not truncate the file, it only sets the position to 0; a position still at 0
  // after the next call therefore means that nothing was printed.
  std::rewind(out);
  EXPECT_EQ(AuditLogCommand({dir.Dir(), "--since", "2999-01-01"}, out, stderr), 0);
  EXPECT_EQ(std::ftell(out), 0);
  EXPECT_EQ(AuditLogCommand({dir.Dir(), "--since", "soon"}, out, out), 2);
  std::fclose(out);
}

TEST(AuditLogTest, TwoProcessesAppendingAtOnceNeverMixTheirLines) {
  testsupport::TempDir dir;
  constexpr int kLinesEach = 200;
  const std::string longName(300, 'n');
  // The fork comes before the first append, so the two processes may also race to create the log.
  const pid_t child = ::fork();
  if (child == 0) {
    std::string why;
    for (int i = 0; i < kLinesEach; ++i)
      if (!AppendAudit(dir.Dir(), Import("child" + longName), why)) {
        std::fprintf(stderr, "child: %s\n", why.c_str());
        _exit(1);
      }
    // _exit runs no destructors, so the child's copy of dir is not torn down while the parent
    // still appends; it also keeps the child from running on into the rest of the test program.
    _exit(0);
  }
  std::string why;
  for (int i = 0; i < kLinesEach; ++i)
    ASSERT_TRUE(AppendAudit(dir.Dir(), Import("parent" + longName), why)) << why;
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::vector<std::string> lines = Lines(ReadAll(dir / "QELAUDIT.LOG"));
  // Two writers that sought the same end would overwrite each other, and the count would fall
  // below 400.
  ASSERT_EQ(lines.size(), 2u * kLinesEach);
  for (const std::string& line : lines)
    EXPECT_TRUE(line.ends_with("outcome=\"completed\"") &&
                (line.find("text=\"child" + longName + "\"") != std::string::npos ||
                 line.find("text=\"parent" + longName + "\"") != std::string::npos))
        << line;
}

TEST(AuditLogTest, ALinkOrADirectoryIsNeverWrittenAndSaysWhy) {
  testsupport::TempDir dir;
  const std::string target = dir / "elsewhere.txt";
  { std::ofstream(target) << "kept\n"; }
  // The target exists and can be written, so only the refusal in OpenLog keeps the line out of it.
  ASSERT_EQ(symlink(target.c_str(), (dir / "QELAUDIT.LOG").c_str()), 0);
  EXPECT_NE(AuditLogProblem(dir.Dir()).find("is a symbolic link"), std::string::npos);
  std::string why;
  EXPECT_FALSE(AppendAudit(dir.Dir(), Import("a.txt"), why));
  EXPECT_NE(why.find("is a symbolic link; it is not written through a link"), std::string::npos);
  EXPECT_EQ(ReadAll(target), "kept\n");

  testsupport::TempDir other;
  ASSERT_EQ(mkdir((other / "QELAUDIT.LOG").c_str(), 0700), 0);
  EXPECT_FALSE(AppendAudit(other.Dir(), Import("a.txt"), why));
  EXPECT_NE(why.find("is a directory"), std::string::npos) << why;
}

}  // namespace
}  // namespace patientdb
