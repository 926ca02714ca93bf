// The extractor over real files: the fixture archives made by other
// programs, the progress text, the entries it must not write, the mends for
// directory entries, and DOS errors on the way.
#include "installer/extract.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "installer/extract_test_util.h"
#include "installer/unzip_writer.h"
#include "platform/dos/dos.h"
#include "platform/dos/fault.h"

namespace installer {
namespace {

namespace dos = platform::dos;
namespace fs = std::filesystem;
using testing::ExtractToText;
using testing::ReadFile;
using testing::Sample;
using testing::TempDir;
using testing::WriteFile;
using zipwriter::Archive;
using zipwriter::Bytes;
using zipwriter::Entry;
using zipwriter::MakeEntry;

const std::string kFixtures = "../shared/fixtures/zip/";

// The DOS layer resolves relative names inside drive C: (the working
// directory), so the fixtures above it are named by their full path.
std::string Fixture(const std::string& name) {
  return fs::absolute(kFixtures + name).lexically_normal();
}

std::string Installing(const std::string& path) {
  return "\n Installing " + path + "...";
}

struct ManifestLine {
  std::string archive, member, method, expect;
  uint64_t size = 0;
  uint32_t crc = 0;
};

std::vector<ManifestLine> ReadManifest() {
  std::vector<ManifestLine> lines;
  std::ifstream in(kFixtures + "MANIFEST.tsv");
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream s(line);
    for (std::string field; std::getline(s, field, '\t');) f.push_back(field);
    if (f.size() < 8) continue;
    ManifestLine m{f[0], f[1], f[2], f[7]};
    m.size = std::stoull(f[4]);
    if (f[5] != "-") m.crc = static_cast<uint32_t>(std::stoul(f[5], nullptr, 16));
    lines.push_back(m);
  }
  return lines;
}

// Every member of every fixture archive comes out as the manifest says, as
// this extractor reads it: deflated members stay empty files.
TEST(ExtractFixtures, EveryMemberAsTheManifestSays) {
  std::vector<ManifestLine> manifest = ReadManifest();
  ASSERT_GT(manifest.size(), 30u);
  std::set<std::string> archives;
  for (const ManifestLine& m : manifest) archives.insert(m.archive);
  for (const std::string& archive : archives) {
    SCOPED_TRACE(archive);
    TempDir target;
    testing::Run run = ExtractToText(Fixture(archive), target.Dir(), /*makeDirs=*/true);
    EXPECT_EQ(run.status, ExtractStatus::kFinished);
    EXPECT_THAT(run.text, ::testing::Not(::testing::HasSubstr("DOS error")));
    EXPECT_THAT(run.text, ::testing::Not(::testing::HasSubstr("Invalid Zipfile Header")));
    for (const ManifestLine& m : manifest) {
      if (m.archive != archive) continue;
      SCOPED_TRACE(m.member);
      std::string path = target / m.member;
      if (m.expect == "empty") {
        EXPECT_TRUE(fs::is_empty(target.Path()));
      } else if (m.expect == "dir") {
        EXPECT_TRUE(fs::is_directory(path));
      } else if (m.method == "8") {
        EXPECT_THAT(run.text,
                    ::testing::HasSubstr(Installing(path) + "Unknown compression method."));
        EXPECT_TRUE(fs::exists(path));
        EXPECT_EQ(fs::file_size(path), 0u);
      } else {
        Bytes data = ReadFile(path);
        EXPECT_EQ(data.size(), m.size);
        EXPECT_EQ(zipwriter::Crc32(data), m.crc);
      }
    }
  }
}

// Names with directory parts are used as they stand: no directory is made,
// so the run ends at the first entry whose directory is missing.
TEST(ExtractFixtures, MissingDirectoryEndsTheRun) {
  TempDir target;
  std::string t = target.Dir();
  testing::Run run = ExtractToText(Fixture("legacy/multi.zip"), t);
  EXPECT_EQ(run.status, ExtractStatus::kCreateFailed);
  EXPECT_EQ(run.text, Installing(t + "README.TXT") + " DOS error [dir not found] on file [" + t +
                          "DOCS/GUIDE.TXT] \nCan't create output: DOCS/GUIDE.TXT\n");
  EXPECT_EQ(fs::file_size(target / "README.TXT"), 8000u);
}

// With the directories there: one dot per 8193 bytes, the deflated member
// between two older ones, and the archive comment at the end.
TEST(ExtractFixtures, ProgressLinesOfAMixedArchive) {
  TempDir target;
  std::string t = target.Dir();
  fs::create_directory(target / "DOCS");
  fs::create_directory(target / "BIN");
  testing::Run run = ExtractToText(Fixture("legacy/multi.zip"), t);
  EXPECT_EQ(run.status, ExtractStatus::kFinished);
  EXPECT_EQ(run.text, Installing(t + "README.TXT") + Installing(t + "DOCS/GUIDE.TXT") + ".." +
                          Installing(t + "DOCS/INDEX.TXT") + "Unknown compression method." +
                          Installing(t + "BIN/SETUP.EXE") + "...");
}

TEST(ExtractArchiveShape, StoredSizesEmptyFilesAndDots) {
  TempDir dir;
  std::vector<Entry> entries;
  const std::vector<size_t> sizes = {0, 1, 8192, 8193, 16386, 20000};
  for (size_t n : sizes) entries.push_back(MakeEntry("S" + std::to_string(n), 0, Sample(n, n)));
  WriteFile(dir / "A.ZIP", Archive(entries));
  fs::create_directory(dir / "T");
  std::string t = dir / "T/";
  testing::Run run = ExtractToText(dir / "A.ZIP", t);
  std::string expected;
  for (size_t n : sizes) {
    expected += Installing(t + "S" + std::to_string(n)) + std::string(n / 8193, '.');
    EXPECT_EQ(ReadFile(t + "S" + std::to_string(n)), Sample(n, n)) << n;
  }
  EXPECT_EQ(run.text, expected);
}

TEST(ExtractArchiveShape, UnknownMethodBetweenGoodEntries) {
  TempDir dir;
  Entry deflated;
  deflated.name = "B.DAT";
  deflated.method = 8;
  deflated.data = Sample(50, 1);
  deflated.compressed = Bytes(37, 0x5A);
  Bytes a = Sample(3000, 2), c = Sample(5000, 3);
  WriteFile(dir / "A.ZIP",
            Archive({MakeEntry("A.DAT", 0, a), deflated, MakeEntry("C.DAT", 1, c)}, "note"));
  fs::create_directory(dir / "T");
  std::string t = dir / "T/";
  testing::Run run = ExtractToText(dir / "A.ZIP", t);
  EXPECT_EQ(run.status, ExtractStatus::kFinished);
  EXPECT_EQ(run.text, Installing(t + "A.DAT") + Installing(t + "B.DAT") +
                          "Unknown compression method." + Installing(t + "C.DAT"));
  EXPECT_EQ(ReadFile(t + "A.DAT"), a);
  EXPECT_EQ(fs::file_size(t + "B.DAT"), 0u);
  EXPECT_EQ(ReadFile(t + "C.DAT"), c);
}

TEST(ExtractArchiveShape, NotAnArchive) {
  TempDir dir;
  WriteFile(dir / "VESTRA.ZIP", Bytes{'M', 'Z', 0x90, 0, 3, 0, 0, 0});
  fs::create_directory(dir / "T");
  testing::Run run = ExtractToText(dir / "VESTRA.ZIP", dir / "T/");
  EXPECT_EQ(run.status, ExtractStatus::kFinished);
  EXPECT_EQ(run.text, "Invalid Zipfile Header\n");
  EXPECT_TRUE(fs::is_empty(dir / "T"));
}

TEST(ExtractArchiveShape, GarbageAfterAnEntryAndShortTails) {
  TempDir dir;
  fs::create_directory(dir / "T");
  std::string t = dir / "T/";
  Bytes one = Archive({MakeEntry("A", 0, Bytes(10, 'a'))});
  size_t firstEntry = 30 + 1 + 10;
  struct Case {
    const char* what;
    Bytes tail;
    std::string text;
  } cases[] = {
      {"another signature", {'P', 'K', 9, 9}, "Invalid Zipfile Header\n"},
      {"three bytes", {'P', 'K', 3}, ""},
      {"nothing", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes archive(one.begin(), one.begin() + firstEntry);
    for (uint8_t byte : c.tail) archive.push_back(byte);
    WriteFile(dir / "A.ZIP", archive);
    testing::Run run = ExtractToText(dir / "A.ZIP", t);
    EXPECT_EQ(run.text, Installing(t + "A") + c.text);
  }
}

TEST(ExtractArchiveShape, MissingArchiveShowsNothing) {
  TempDir dir;
  testing::Run run = ExtractToText(dir / "NONE.ZIP", dir.Dir());
  EXPECT_EQ(run.status, ExtractStatus::kNoArchive);
  EXPECT_EQ(run.text, "");
}

TEST(ExtractArchiveShape, HeaderDateAndTimeGoToTheFile) {
  TempDir dir;
  Entry e = MakeEntry("D.TXT", 1, Sample(2000, 5));
  e.date = static_cast<uint16_t>(((1994 - 1980) << 9) | (3 << 5) | 17);
  e.time = static_cast<uint16_t>((9 << 11) | (41 << 5) | (30 / 2));
  WriteFile(dir / "A.ZIP", Archive({e}));
  ExtractToText(dir / "A.ZIP", dir.Dir());
  dos::Result opened = dos::Open(dir / "D.TXT", dos::kAccessRead);
  ASSERT_TRUE(opened.ok());
  dos::Result stamp = dos::GetFileDateTime(static_cast<dos::Handle>(opened.value));
  dos::Close(static_cast<dos::Handle>(opened.value));
  EXPECT_EQ(stamp.value, e.time);
  EXPECT_EQ(stamp.value2, e.date);
}

// A read-only file of the same name: the DOS error line, "Can't create
// output: " and the end of the run; what came before stays.
TEST(ExtractErrors, ReadOnlyFileInTheTarget) {
  TempDir dir;
  fs::create_directory(dir / "T");
  std::string t = dir / "T/";
  WriteFile(dir / "A.ZIP",
            Archive({MakeEntry("ONE", 0, Bytes(5, '1')), MakeEntry("TWO", 0, Bytes(5, '2')),
                     MakeEntry("THREE", 0, Bytes(5, '3'))}));
  WriteFile(t + "TWO", Bytes(3, 'x'));
  fs::permissions(t + "TWO", fs::perms::owner_read);
  testing::Run run = ExtractToText(dir / "A.ZIP", t);
  EXPECT_EQ(run.status, ExtractStatus::kCreateFailed);
  EXPECT_EQ(run.text, Installing(t + "ONE") + " DOS error [access denied] on file [" + t +
                          "TWO] \nCan't create output: TWO\n");
  EXPECT_EQ(ReadFile(t + "ONE"), Bytes(5, '1'));
  EXPECT_EQ(ReadFile(t + "TWO"), Bytes(3, 'x'));
  EXPECT_FALSE(fs::exists(t + "THREE"));
}

// The installer's entry point ends the program with exit code 0 there.
TEST(ExtractErrorsDeathTest, CreateFailureEndsTheProgramWithZero) {
  TempDir dir;
  WriteFile(dir / "A.ZIP", Archive({MakeEntry("NO/SUCH/DIR.TXT", 0, Bytes(5, '1'))}));
  std::string archive = dir / "A.ZIP", target = dir.Dir();
  EXPECT_EXIT(
      {
        TextProgress window;
        ScopedProgress scope(window);
        ExtractArchive(archive, target);
        std::exit(7);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ExtractErrors, DosErrorLines) {
  TempDir dir;
  fs::create_directory(dir / "T");
  std::string t = dir / "T/";
  std::string archive = dir / "A.ZIP";
  WriteFile(archive, Archive({MakeEntry("BIG", 0, Sample(300000, 1)),
                              MakeEntry("NEXT", 1, Sample(100, 2))}));
  struct Case {
    const char* what;
    uint16_t function;
    uint16_t error;
    std::string text;
  } cases[] = {
      // A failed write ends that entry; the next one is still extracted.
      {"write", dos::kFnWrite, 5,
       Installing(t + "BIG") + " DOS error [access denied] on file [" + t + "BIG] \n" +
           Installing(t + "NEXT")},
      // A failed read ends the entry and the archive.
      {"read", dos::kFnRead, 31,
       Installing(t + "BIG") + std::string(31, '.') + " DOS error [31] on file [" + t + "BIG] \n"},
      {"dates", dos::kFnSetFileDateTime, 4,
       Installing(t + "BIG") + std::string(36, '.') + " DOS error [too many open files] on file [" +
           t + "BIG] \n" + Installing(t + "NEXT") + " DOS error [too many open files] on file [" +
           t + "NEXT] \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dos::FaultInjector faults;
    if (c.function == dos::kFnWrite) {
      faults.FailCall(c.function, 1, c.error);
    } else {
      faults.FailFrom(c.function, c.function == dos::kFnRead ? 2 : 1, c.error);
    }
    testing::Run run = ExtractToText(archive, t);
    EXPECT_EQ(run.text, c.text);
  }
}

TEST(ExtractErrors, TheArchiveGetsThreeTries) {
  TempDir dir;
  WriteFile(dir / "A.ZIP", Archive({MakeEntry("A", 0, Bytes(1, 'a'))}));
  for (int failures : {2, 3}) {
    SCOPED_TRACE(failures);
    dos::FaultInjector faults;
    for (int n = 1; n <= failures; ++n) faults.FailCall(dos::kFnOpen, n, dos::kErrSharingViolation);
    testing::Run run = ExtractToText(dir / "A.ZIP", dir.Dir());
    EXPECT_EQ(run.status, failures < 3 ? ExtractStatus::kFinished : ExtractStatus::kNoArchive);
    EXPECT_EQ(run.text, failures < 3 ? Installing(dir / "A") : "");
  }
}

TEST(ExtractErrors, ShortWriteIsDiskFull) {
  TempDir dir;
  fs::create_directory(dir / "T");
  std::string t = dir / "T/";
  WriteFile(dir / "A.ZIP",
            Archive({MakeEntry("BIG", 0, Sample(30000, 1)), MakeEntry("NEXT", 0, Bytes(9, 'n'))}));
  dos::FaultInjector faults;
  faults.ShortenCall(dos::kFnWrite, 1, 1000);
  testing::Run run = ExtractToText(dir / "A.ZIP", t);
  EXPECT_EQ(run.status, ExtractStatus::kFinished);
  EXPECT_EQ(run.text, Installing(t + "BIG") + " Disk full on file [" + t + "BIG] \n");
  EXPECT_FALSE(fs::exists(t + "NEXT"));
}

// Names that would write outside the target are skipped with a line; the
// entries after them are extracted.
TEST(ExtractSafety, NamesOutsideTheTargetAreSkipped) {
  TempDir dir;
  fs::create_directories(dir / "T/SUB");
  std::string t = dir / "T/";
  for (std::string name :
       {std::string("../UP.TXT"), std::string("..\\UP.TXT"), std::string("SUB/../../UP.TXT"),
        std::string("SUB\\..\\..\\UP.TXT"), std::string("/tmp/ABS.TXT"), std::string("\\ABS.TXT"),
        std::string("C:UP.TXT"), std::string(".."), std::string("SUB/.."),
        std::string("A\0/../UP", 8)}) {
    SCOPED_TRACE(name);
    WriteFile(dir / "A.ZIP",
              Archive({MakeEntry(name, 1, Sample(500, 1)), MakeEntry("OK.TXT", 0, Bytes(2, 'k'))}));
    testing::Run run = ExtractToText(dir / "A.ZIP", t, /*makeDirs=*/true);
    EXPECT_EQ(run.text,
              "\n Skipping " + name + ": outside the target directory" + Installing(t + "OK.TXT"));
    EXPECT_EQ(ReadFile(t + "OK.TXT"), Bytes(2, 'k'));
  }
  EXPECT_FALSE(fs::exists(dir / "UP.TXT"));
  EXPECT_FALSE(fs::exists("/tmp/ABS.TXT"));
  std::set<std::string> left;
  for (auto& e : fs::recursive_directory_iterator(dir.Path()))
    left.insert(e.path().lexically_relative(dir.Path()));
  EXPECT_EQ(left, (std::set<std::string>{"A.ZIP", "T", "T/SUB", "T/OK.TXT"}));
}

// Links already in the target: a directory link that leads outside makes
// every entry below it skipped, a link that stays inside is followed, and a
// link at a file's own name is replaced by the file, its target untouched.
TEST(ExtractSafety, LinksInTheTargetNeverCarryAFileOutside) {
  TempDir dir;
  fs::create_directories(dir / "T/INSIDE");
  fs::create_directories(dir / "OUT");
  WriteFile(dir / "OUT/KEEP", Bytes(4, 'o'));
  std::string t = dir / "T/";
  fs::create_directory_symlink(dir / "OUT", dir / "T/LNKDIR");
  fs::create_directory_symlink(dir / "T/INSIDE", dir / "T/HERE");
  fs::create_symlink(dir / "OUT/KEEP", dir / "T/LNKFILE");
  WriteFile(dir / "A.ZIP", Archive({MakeEntry("LNKDIR/EVIL.TXT", 0, Bytes(3, 'e')),
                                    MakeEntry("LNKDIR/NEW/DEEP.TXT", 0, Bytes(3, 'e')),
                                    MakeEntry("LNKFILE", 0, Bytes(3, 'f')),
                                    MakeEntry("HERE/OK.TXT", 0, Bytes(2, 'k'))}));
  testing::Run run = ExtractToText(dir / "A.ZIP", t, /*makeDirs=*/true);
  const std::string why = ": a link on its way leads outside the target directory";
  EXPECT_EQ(run.text, "\n Skipping LNKDIR/EVIL.TXT" + why + "\n Skipping LNKDIR/NEW/DEEP.TXT" +
                          why + Installing(t + "LNKFILE") + Installing(t + "HERE/OK.TXT"));
  EXPECT_FALSE(fs::exists(dir / "OUT/EVIL.TXT"));
  EXPECT_FALSE(fs::exists(dir / "OUT/NEW"));
  EXPECT_EQ(ReadFile(dir / "OUT/KEEP"), Bytes(4, 'o'));
  EXPECT_FALSE(fs::is_symlink(dir / "T/LNKFILE"));
  EXPECT_EQ(ReadFile(t + "LNKFILE"), Bytes(3, 'f'));
  EXPECT_EQ(ReadFile(dir / "T/INSIDE/OK.TXT"), Bytes(2, 'k'));
}

// Control characters in a name would make a file whose name moves the
// terminal's cursor or breaks a listing in two; trailing ones are dropped as
// DOS drops them.
TEST(ExtractSafety, NamesWithControlCharactersAreSkipped) {
  TempDir dir;
  std::string t = dir.Dir();
  for (std::string name : {std::string("A\x1B[2JB.TXT"), std::string("TWO\nLINES"),
                           std::string("CR\rX"), std::string("DEL\x7F")}) {
    SCOPED_TRACE(name);
    WriteFile(dir / "A.ZIP",
              Archive({MakeEntry(name, 0, Bytes(3, 'x')), MakeEntry("OK.TXT", 0, Bytes(2, 'k'))}));
    testing::Run run = ExtractToText(dir / "A.ZIP", t);
    EXPECT_EQ(run.text, "\n Skipping " + name + ": control characters in its name" +
                            Installing(t + "OK.TXT"));
  }
  WriteFile(dir / "A.ZIP", Archive({MakeEntry("TRAIL.TXT\r\n", 0, Bytes(1, 't'))}));
  ExtractToText(dir / "A.ZIP", t);
  EXPECT_EQ(ReadFile(t + "TRAIL.TXT"), Bytes(1, 't'));
  std::set<std::string> left;
  for (auto& e : fs::directory_iterator(dir.Path())) left.insert(e.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"A.ZIP", "OK.TXT", "TRAIL.TXT"}));
}

// An archive made on Unix gives its files their execute bits back; no other
// bit (set-user-id, write for others) and nothing from an archive made on
// DOS, whose attribute word means something else.
TEST(ExtractSafety, ExecuteBitsOnlyFromArchivesMadeOnUnix) {
  TempDir dir;
  const auto entry = [](const std::string& name, uint16_t system, uint32_t mode) {
    Entry e = MakeEntry(name, 0, Bytes(4, 'p'));
    e.madeBy = static_cast<uint16_t>(system << 8 | 10);
    e.externalAttributes = mode << 16 | 0x20;
    return e;
  };
  WriteFile(dir / "A.ZIP", Archive({entry("PROG", 3, 0100755), entry("SETUID", 3, 0104777),
                                    entry("DOC", 3, 0100644), entry("DOSPROG", 0, 0100755),
                                    entry("LINK", 3, 0120777)}));
  fs::create_directory(dir / "T");
  const std::string t = dir / "T/";
  ExtractToText(dir / "A.ZIP", t);
  const auto mode = [&](const std::string& name) {
    return static_cast<unsigned>(fs::status(t + name).permissions() & fs::perms::mask);
  };
  const unsigned created = mode("DOC");  // as the umask makes a new file
  EXPECT_EQ(created & 0111, 0u);
  EXPECT_EQ(mode("PROG"), created | ((created & 0444) >> 2));
  EXPECT_EQ(mode("SETUID"), created | ((created & 0444) >> 2));  // no set-user-id, no write bits
  EXPECT_EQ(mode("DOSPROG"), created);
  EXPECT_EQ(mode("LINK"), created);  // a link's mode is no file's
}

// Directory entries become directories inside the target, with their line;
// with --make-dirs files in new directories can be written too.
TEST(ExtractMends, DirectoryEntriesAndMadeDirectories) {
  TempDir dir;
  fs::create_directory(dir / "T");
  std::string t = dir / "T/";
  Entry slash, backslash;
  slash.name = "DATA/";
  backslash.name = "DATA\\OLD\\";
  Bytes a = Sample(100, 1);
  WriteFile(dir / "A.ZIP", Archive({slash, backslash, MakeEntry("DATA/OLD/A.DAT", 0, a), slash}));
  testing::Run run = ExtractToText(dir / "A.ZIP", t);
  EXPECT_EQ(run.status, ExtractStatus::kFinished);
  // On the host a backslash in a name is a separator.
  EXPECT_EQ(run.text, Installing(t + "DATA/") + Installing(t + "DATA/OLD/") +
                          Installing(t + "DATA/OLD/A.DAT") + Installing(t + "DATA/"));
  EXPECT_EQ(ReadFile(t + "DATA/OLD/A.DAT"), a);

  // Without the directory entries only --make-dirs gets there.
  WriteFile(dir / "B.ZIP", Archive({MakeEntry("NEW/DEEP/B.DAT", 6, a)}));
  EXPECT_EQ(ExtractToText(dir / "B.ZIP", t).status, ExtractStatus::kCreateFailed);
  testing::Run made = ExtractToText(dir / "B.ZIP", t, /*makeDirs=*/true);
  EXPECT_EQ(made.text, Installing(t + "NEW/DEEP/B.DAT"));
  EXPECT_EQ(ReadFile(t + "NEW/DEEP/B.DAT"), a);

  // A nested directory entry whose parent is missing shows the DOS error and goes on.
  Entry nested;
  nested.name = "X/Y/";
  WriteFile(dir / "C.ZIP", Archive({nested, MakeEntry("Z", 0, a)}));
  testing::Run missing = ExtractToText(dir / "C.ZIP", t);
  EXPECT_EQ(missing.text, Installing(t + "X/Y/") + " DOS error [dir not found] on file [" + t +
                              "X/Y] \n" + Installing(t + "Z"));
}

TEST(ExtractMends, EntriesTheExtractorCannotRead) {
  TempDir dir;
  fs::create_directory(dir / "T");
  std::string t = dir / "T/";
  Entry secret = MakeEntry("SECRET", 0, Sample(100, 1));
  secret.flags = 0x0001;
  Entry longName = MakeEntry(std::string(300, 'N'), 0, Sample(100, 2));
  Entry streamed = MakeEntry("STREAM", 8, {});
  streamed.flags = 0x0008;
  WriteFile(dir / "A.ZIP", Archive({secret, longName, MakeEntry("OK", 0, Bytes(1, 'o')), streamed,
                                    MakeEntry("AFTER", 0, Bytes(1, 'a'))}));
  testing::Run run = ExtractToText(dir / "A.ZIP", t);
  EXPECT_EQ(run.text, "\n Skipping SECRET: encrypted\n Skipping " + std::string(255, 'N') +
                          ": name too long" + Installing(t + "OK") +
                          "\n Can't extract STREAM: its sizes follow its data\n");
  EXPECT_EQ(std::set<fs::path>(fs::directory_iterator(t), fs::directory_iterator()),
            (std::set<fs::path>{t + "OK"}));
}

// Sizes that do follow the data, but are also in the header: the record
// after the data is passed over, with or without its signature.
TEST(ExtractMends, DataDescriptorsArePassedOver) {
  TempDir dir;
  fs::create_directory(dir / "T");
  std::string t = dir / "T/";
  Bytes a = Sample(700, 1);
  for (bool signature : {true, false}) {
    SCOPED_TRACE(signature);
    Entry e = MakeEntry("A", 1, a);
    e.flags = 0x0008;
    Bytes archive = Archive({e, MakeEntry("B", 0, Bytes(4, 'b'))});
    size_t end = 30 + 1 + e.compressed.size();
    Bytes descriptor;
    if (signature) descriptor = {'P', 'K', 7, 8};
    zipwriter::Put32(descriptor, zipwriter::Crc32(a));
    zipwriter::Put32(descriptor, static_cast<uint32_t>(e.compressed.size()));
    zipwriter::Put32(descriptor, static_cast<uint32_t>(a.size()));
    archive.insert(archive.begin() + static_cast<long>(end), descriptor.begin(), descriptor.end());
    WriteFile(dir / "A.ZIP", archive);
    testing::Run run = ExtractToText(dir / "A.ZIP", t);
    EXPECT_EQ(run.text, Installing(t + "A") + Installing(t + "B"));
    EXPECT_EQ(ReadFile(t + "A"), a);
  }
}

// DOS paths are cut to 64 characters for the DOS call; the line shows the
// whole path.
TEST(ExtractPaths, DosTargetsThroughTheDriveMap) {
  TempDir dir;
  fs::create_directory(dir / "VESTRA");
  std::string longName = std::string(70, 'L');
  WriteFile(dir / "VESTRA.ZIP",
            Archive({MakeEntry("A.TXT", 0, Bytes(3, 'a')), MakeEntry(longName, 0, Bytes(3, 'l'))}));
  dos::SetDriveMap("C=" + dir.Path());
  testing::Run run = ExtractToText("C:\\VESTRA.ZIP", "C:\\VESTRA\\");
  // Back to the map every program starts with: C: is the working directory.
  dos::SetDriveMap("C=" + fs::current_path().string());
  EXPECT_EQ(run.text, Installing("C:\\VESTRA\\A.TXT") + Installing("C:\\VESTRA\\" + longName));
  EXPECT_EQ(ReadFile(dir / "VESTRA/A.TXT"), Bytes(3, 'a'));
  EXPECT_EQ(ReadFile(dir / ("VESTRA/" + longName.substr(0, 64 - 10))), Bytes(3, 'l'));
}

}  // namespace
}  // namespace installer
