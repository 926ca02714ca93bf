// Files through the DOS layer: transfers, positions, errors, sharing modes
// and byte-range locks, between handles and between processes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/test_util.h"

namespace platform::dos {
namespace {

using testing::ListDir;
using testing::ReadHostFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteHostFile;

// Gives each test two temporary directories as drives C: and D:. SetUp makes C: current, drive
// number 2 when A: counts as 0, so a bare name such as "RO.TXT" in a test lands in `dir`. Tests
// act through DOS calls and often check the outcome on the host side with Path, ReadHostFile and
// ListDir.
class FilesTest : public ::testing::Test {
 protected:
  TempDir dir;
  TempDir ddrive;
  // Must stay below `dir` and `ddrive`: members are initialized in declaration order, and this
  // initializer reads both paths. On the way out it is destroyed before either directory.
  ScopedEnv drives{"VESTRA_DRIVES", "C=" + dir.Path() + ";D=" + ddrive.Path()};
  // The host path of a file on C:, for the host helpers and symlink calls; DOS calls mostly take
  // the drive or bare form of the name.
  std::string Path(const std::string& name) { return dir / name; }
  // Relative names go to the current drive's directory, not to the
  // directory the test started in.
  void SetUp() override { ASSERT_TRUE(SetDrive(2).ok()); }

  // Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value. A failed
  // create is therefore recorded but the test goes on, with whatever r.value holds as its handle.
  Handle MustCreate(const std::string& name) {
    Result r = Create(name);
    EXPECT_TRUE(r.ok()) << name << " error " << r.error;
    return static_cast<Handle>(r.value);
  }
  // `mode` carries the access bits and the sharing bits together, as in kAccessRead |
  // kShareDenyNone. Like MustCreate, it records a failure without stopping the test.
  Handle MustOpen(const std::string& name, uint8_t mode) {
    Result r = Open(name, mode);
    EXPECT_TRUE(r.ok()) << name << " error " << r.error;
    return static_cast<Handle>(r.value);
  }
};

TEST_F(FilesTest, WriteSeekReadRoundTrip) {
  Handle h = MustCreate("C:\\DATA.BIN");
  ASSERT_EQ(Write(h, "hello world", 11).value, 11);
  // Moving by 0 from the current position changes nothing and returns the position, here 11 after
  // the 11 bytes written.
  EXPECT_EQ(Seek(h, 0, kSeekCurrent).value, 11);
  EXPECT_EQ(Seek(h, 6, kSeekStart).value, 6);
  char buf[16] = {};
  // Asks for 16 bytes at position 6 of an 11-byte file: the 5 that remain come back as a short
  // count, and the call still succeeds.
  Result r = Read(h, buf, 16);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value, 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  // Seek returns the new position from the start, not the distance moved: 11 - 5 = 6.
  EXPECT_EQ(Seek(h, -5, kSeekEnd).value, 6);
  EXPECT_EQ(Read(h, buf, 16).value, 5);
  EXPECT_EQ(Read(h, buf, 16).value, 0);  // at the end: nothing, no error
  EXPECT_TRUE(Close(h).ok());
  EXPECT_EQ(ReadHostFile(Path("DATA.BIN")), "hello world");
}

// A write of no bytes sets the file's size to the handle's position. At 4 it cuts the ten digits
// down to "0123"; at 8 it grows the file again, and the four new bytes read as zeros instead of
// the old "4567".
TEST_F(FilesTest, ZeroLengthWriteTruncatesOrExtendsAtThePosition) {
  Handle h = MustCreate("C:\\T.BIN");
  ASSERT_EQ(Write(h, "0123456789", 10).value, 10);
  ASSERT_TRUE(Seek(h, 4, kSeekStart).ok());
  ASSERT_TRUE(Write(h, nullptr, 0).ok());
  // Seeking to the end returns the size, which is how the test sees the cut without closing the
  // file.
  EXPECT_EQ(Seek(h, 0, kSeekEnd).value, 4);
  ASSERT_TRUE(Seek(h, 8, kSeekStart).ok());
  ASSERT_TRUE(Write(h, nullptr, 0).ok());
  EXPECT_EQ(Seek(h, 0, kSeekEnd).value, 8);
  Close(h);
  EXPECT_EQ(ReadHostFile(Path("T.BIN")), std::string("0123") + std::string(4, '\0'));
}

// The request for the "unknown function" row below, which HostCall must refuse with
// kErrInvalidFunction. Fields other than `function` keep their defaults.
Call UnknownCall() {
  Call c;
  c.function = 0x7100;
  return c;
}

TEST_F(FilesTest, ErrorCodesAsDosGivesThem) {
  struct Case {
    const char* what;
    Result result;
    uint16_t error;
  };
  WriteHostFile(Path("EXISTS.TXT"), "x");
  // These two handles stay open until after the checks, so the rows about EXISTS.TXT run against
  // an open file. CreateNew must still answer that the file exists, and the rename to D: that the
  // device differs, rather than report a sharing violation.
  Handle ro = MustOpen("EXISTS.TXT", kAccessRead);
  Handle wo = MustOpen("EXISTS.TXT", kAccessWrite);
  char b[4];
  // The calls run here, in the order of the rows, while the array is being built; the loop below
  // only compares stored results. A new row must allow for what the earlier calls have left
  // behind.
  Case cases[] = {
      {"open missing file", Open("C:\\MISSING.TXT", kAccessRead), kErrFileNotFound},
      {"open in missing dir", Open("C:\\NODIR\\X.TXT", kAccessRead), kErrPathNotFound},
      {"create in missing dir", Create("C:\\NODIR\\X.TXT"), kErrPathNotFound},
      {"invalid access", Open("EXISTS.TXT", 0x03), kErrInvalidAccess},
      {"invalid sharing", Open("EXISTS.TXT", 0x52), kErrInvalidAccess},
      {"reserved bit", Open("EXISTS.TXT", 0x0A), kErrInvalidAccess},
      {"write to read-only handle", Write(ro, "x", 1), kErrAccessDenied},
      {"read from write-only handle", Read(wo, b, 1), kErrAccessDenied},
      {"read bad handle", Read(999, b, 1), kErrInvalidHandle},
      {"close bad handle", Close(77), kErrInvalidHandle},
      {"seek bad handle", Seek(-1, 0, kSeekStart), kErrInvalidHandle},
      {"create new over existing", CreateNew("EXISTS.TXT"), kErrFileExists},
      {"open a directory", Open(dir.Path(), kAccessRead), kErrAccessDenied},
      {"delete missing", Delete("C:\\NOPE.TXT"), kErrFileNotFound},
      {"delete in missing dir", Delete("C:\\NODIR\\NOPE.TXT"), kErrPathNotFound},
      {"rename missing", Rename("C:\\NOPE.TXT", "C:\\NEW.TXT"), kErrFileNotFound},
      {"rename across drives", Rename("C:\\EXISTS.TXT", "D:\\EXISTS.TXT"), kErrNotSameDevice},
      {"attributes of missing", GetAttributes("C:\\NOPE.TXT"), kErrFileNotFound},
      {"unmapped drive", Open("Q:\\X.TXT", kAccessRead), kErrPathNotFound},
      {"empty name", Open("", kAccessRead), kErrPathNotFound},
      {"unknown function", HostCall(UnknownCall()), kErrInvalidFunction},
      {"rename to an unmapped drive", Rename("C:\\EXISTS.TXT", "Q:\\EXISTS.TXT"), kErrPathNotFound},
  };
  for (const auto& c : cases) {
    // On a mismatch, `what` is the only thing that tells which row failed, so keep the texts
    // distinct.
    EXPECT_EQ(c.result.error, c.error) << c.what;
    // These are ordinary errors handed back to the program, so `critical` must stay clear in every
    // row.
    EXPECT_FALSE(c.result.critical) << c.what;
  }
  Close(ro);
  Close(wo);
}

TEST_F(FilesTest, ANameEndsAtItsFirstNulByte) {
  WriteHostFile(Path("Z.TXT"), "z");
  // The explicit length is needed because a plain C string would stop at the inner NUL. It counts
  // 8 characters of name, the NUL, 7 of "garbage" and the literal's own closing NUL, 17 in all.
  std::string name("C:\\Z.TXT\0garbage", 17);
  EXPECT_TRUE(FileExists(name));
  Result r = Open(name, kAccessRead);
  ASSERT_TRUE(r.ok());
  Close(static_cast<Handle>(r.value));
}

// Host permission bits do not stop root from writing, so under root these refusals have to come
// from the DOS layer's own look at the attribute.
TEST_F(FilesTest, ReadOnlyAttributeHoldsEvenForRoot) {
  Handle h = MustCreate("RO.TXT");
  // The handle must be closed before the checks: an open file would bring sharing rules into the
  // answers, and the refusals below are to come from the attribute alone.
  Close(h);
  ASSERT_TRUE(SetAttributes("RO.TXT", kAttrReadOnly).ok());
  EXPECT_EQ(GetAttributes("RO.TXT").value & kAttrReadOnly, kAttrReadOnly);
  EXPECT_EQ(Open("RO.TXT", kAccessReadWrite).error, kErrAccessDenied);
  EXPECT_EQ(Create("RO.TXT").error, kErrAccessDenied);
  EXPECT_EQ(Delete("RO.TXT").error, kErrAccessDenied);
  Handle r = MustOpen("RO.TXT", kAccessRead);
  Close(r);
  // The new value leaves out kAttrReadOnly, which lifts the protection, so the delete that was
  // refused above now succeeds.
  ASSERT_TRUE(SetAttributes("RO.TXT", kAttrArchive).ok());
  EXPECT_TRUE(Delete("RO.TXT").ok());
}

TEST_F(FilesTest, ExistsTellsFilesFromDirectories) {
  WriteHostFile(Path("F.TXT"), "x");
  ASSERT_TRUE(MakeDir("C:\\SUB").ok());
  EXPECT_TRUE(FileExists("C:\\F.TXT"));
  EXPECT_FALSE(FileExists("C:\\SUB"));
  EXPECT_TRUE(DirectoryExists("C:\\SUB"));
  EXPECT_FALSE(DirectoryExists("C:\\F.TXT"));
  EXPECT_FALSE(FileExists("C:\\NONE.TXT"));
  // Making a directory that is already there gives access denied, while a missing parent gives
  // path not found.
  EXPECT_EQ(MakeDir("C:\\SUB").error, kErrAccessDenied);
  EXPECT_EQ(MakeDir("C:\\NO\\SUB").error, kErrPathNotFound);
}

// A duplicate is a second handle on the same open file: both share one position, yet each has to
// be closed on its own.
TEST_F(FilesTest, DuplicateSharesThePositionAndSurvivesTheOriginal) {
  Handle h = MustCreate("DUP.BIN");
  ASSERT_EQ(Write(h, "abcdef", 6).value, 6);
  Result d = Duplicate(h);
  ASSERT_TRUE(d.ok());
  Handle h2 = static_cast<Handle>(d.value);
  EXPECT_NE(h2, h);
  EXPECT_EQ(Seek(h2, 0, kSeekCurrent).value, 6);
  // Moved through the original, and the duplicate must see it at once.
  Seek(h, 2, kSeekStart);
  EXPECT_EQ(Seek(h2, 0, kSeekCurrent).value, 2);
  EXPECT_TRUE(Close(h).ok());
  char b[2];
  // Works after `h` is closed, and goes on from the shared position 2 of "abcdef", hence "cd".
  EXPECT_EQ(Read(h2, b, 2).value, 2);
  EXPECT_EQ(std::string(b, 2), "cd");
  EXPECT_TRUE(Commit(h2).ok());
  EXPECT_TRUE(Close(h2).ok());
  EXPECT_EQ(Close(h2).error, kErrInvalidHandle);
}

// The counterpart of the duplicate test: two separate opens of one file do not share a position.
// ReadAt moves `a` past 5 to 7, and `b` still reads from 0.
TEST_F(FilesTest, EachHandleHasItsOwnPosition) {
  WriteHostFile(Path("POS.BIN"), "0123456789");
  Handle a = MustOpen("POS.BIN", kAccessRead | kShareDenyNone);
  Handle b = MustOpen("POS.BIN", kAccessRead | kShareDenyNone);
  char x[3];
  ASSERT_TRUE(ReadAt(a, 5, x, 3).ok());
  EXPECT_EQ(std::string(x, 3), "567");
  ASSERT_EQ(Read(b, x, 3).value, 3);
  EXPECT_EQ(std::string(x, 3), "012");
  Close(a);
  Close(b);
}

TEST_F(FilesTest, FileDateAndTimeRoundTrip) {
  Handle h = MustCreate("TIME.TXT");
  // Hours start at bit 11, minutes at bit 5, and the low five bits count steps of two seconds:
  // 20480 + 960 + 10 = 21450. An odd second could not survive the round trip, so the test uses 20.
  uint16_t time = 10 << 11 | 30 << 5 | 20 / 2;       // 10:30:20
  // Years count from 1980 and start at bit 9, months at bit 5, with the day below: 7168 + 224 + 15
  // = 7407.
  uint16_t date = (1994 - 1980) << 9 | 7 << 5 | 15;  // 15 July 1994
  ASSERT_TRUE(SetFileDateTime(h, time, date).ok());
  Result r = GetFileDateTime(h);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value, time);
  EXPECT_EQ(r.value2, date);
  ASSERT_EQ(Write(h, "later", 5).value, 5);  // written after: the stamp still holds at close
  Close(h);
  h = MustOpen("TIME.TXT", kAccessRead);
  r = GetFileDateTime(h);
  EXPECT_EQ(r.value, time);
  EXPECT_EQ(r.value2, date);
  Close(h);
  FindData fd;
  // Reads the stamp a second way, through the directory search rather than through a handle, and
  // both must agree.
  ASSERT_TRUE(FindFirst("C:\\TIME.TXT", 0, fd).ok());
  EXPECT_EQ(fd.time, time);
  EXPECT_EQ(fd.date, date);
}

TEST_F(FilesTest, NulIsTheNullDevice) {
  // The device is meant in any letter case, with an extension, with a colon, and behind a
  // directory; SOMEDIR is never made, so the directory part must not lead to a path error.
  for (const char* name : {"NUL", "nul", "C:\\NUL", "C:\\SOMEDIR\\nul.txt", "Nul.Dat", "NUL:"}) {
    Result r = Open(name, kAccessReadWrite);
    ASSERT_TRUE(r.ok()) << name;
    Handle h = static_cast<Handle>(r.value);
    // Writes report the full count although nothing is kept, and the read that follows finds the
    // end at once.
    EXPECT_EQ(Write(h, "abc", 3).value, 3) << name;
    char b[4];
    EXPECT_EQ(Read(h, b, 4).value, 0) << name;
    Close(h);
    Result c = Create(name);
    EXPECT_TRUE(c.ok()) << name;
    Close(static_cast<Handle>(c.value));
  }
  // Neither the opens nor the creates may leave a host file named after the device.
  EXPECT_TRUE(ListDir(dir.Path()).empty());
}

TEST_F(FilesTest, DeleteAndRename) {
  WriteHostFile(Path("A.TXT"), "a");
  WriteHostFile(Path("B.TXT"), "b");
  EXPECT_EQ(Rename("A.TXT", "B.TXT").error, kErrAccessDenied);  // the target exists
  EXPECT_TRUE(Rename("C:\\A.TXT", "C:\\C.TXT").ok());
  EXPECT_EQ(ReadHostFile(Path("C.TXT")), "a");
  // The lower-case name must find C.TXT, although host file names can differ by case alone.
  EXPECT_TRUE(Delete("c.txt").ok());
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"B.TXT"});
}

// ---- Locks ---------------------------------------------------------------------

// A file the programs own replaces a link planted at its name (3Ch with
// replaceLink, also through a linked directory); a plain create still
// writes through, as DOS programs writing to a device name expect; an open
// asked so takes a link for no file.
TEST_F(FilesTest, CreatingAnOwnFileReplacesAPlantedLink) {
  WriteHostFile(Path("victim"), "keep");
  ASSERT_EQ(symlink(Path("victim").c_str(), Path("OWN.DAT").c_str()), 0);
  ASSERT_EQ(mkdir(Path("real").c_str(), 0755), 0);
  ASSERT_EQ(symlink(Path("real").c_str(), Path("linked").c_str()), 0);
  // The second case has two links on its way: "linked" leads to the directory "real", and IN.DAT
  // there is itself a link to the victim.
  ASSERT_EQ(symlink(Path("victim").c_str(), Path("real/IN.DAT").c_str()), 0);
  for (const std::string& name : {Path("OWN.DAT"), Path("linked/IN.DAT")}) {
    // Filled in by hand to set replaceLink on an open. The access mode sits in the low bits of the
    // function number.
    Call open;
    open.function = static_cast<uint16_t>(kFnOpen | uint8_t{kAccessReadWrite});
    open.path = name;
    open.replaceLink = true;
    // The link's target exists, so an open that followed it would succeed; not found shows that
    // the link itself was turned down.
    EXPECT_EQ(DosCall(open).error, kErrFileNotFound) << name;
    Result r = CreateReplacingLink(name);
    ASSERT_TRUE(r.ok()) << name << " error " << r.error;
    EXPECT_EQ(Write(static_cast<Handle>(r.value), "new", 3).value, 3);
    EXPECT_TRUE(Close(static_cast<Handle>(r.value)).ok());
    EXPECT_EQ(ReadHostFile(name), "new") << name;
    struct stat st;
    // lstat looks at the name itself. A plain stat would follow a surviving link and report a
    // regular file either way.
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
  }
  // Checked before the plain create below, which does reach the victim.
  EXPECT_EQ(ReadHostFile(Path("victim")), "keep");
  ASSERT_EQ(symlink(Path("victim").c_str(), Path("PLAIN.TXT").c_str()), 0);
  Handle h = MustCreate("C:\\PLAIN.TXT");
  EXPECT_TRUE(Close(h).ok());
  // Empty because the plain create followed the link and cut the file it points to.
  EXPECT_EQ(ReadHostFile(Path("victim")), "");
}

TEST_F(FilesTest, DiskFreeOfADirectoryAndOfAFileNotYetThere) {
  Result free = DiskFree(dir.Path());
  ASSERT_TRUE(free.ok()) << free.error;
  EXPECT_GT(free.value, 0);
  EXPECT_TRUE(DiskFree("C:\\NOTYET.DAT").ok());
}

TEST_F(FilesTest, LockConflictsBetweenTwoHandles) {
  Handle a = MustCreate("LOCK.DIA");
  Close(a);
  // Opened anew with kShareDenyNone so that a second handle can be opened beside it.
  a = MustOpen("LOCK.DIA", kAccessReadWrite | kShareDenyNone);
  Handle b = MustOpen("LOCK.DIA", kAccessReadWrite | kShareDenyNone);
  ASSERT_TRUE(LockRange(a, 0, 1).ok());
  Result r = LockRange(b, 0, 1);
  EXPECT_EQ(r.error, kErrLockViolation);
  EXPECT_EQ(r.errorClass, kClassTemporary);
  EXPECT_FALSE(r.critical);
  EXPECT_TRUE(LockRange(b, 1, 10).ok());                   // adjacent range: free
  EXPECT_EQ(LockRange(a, 5, 1).error, kErrLockViolation);  // inside b's range
  // Far beyond the end of the file, where the record manager locks.
  EXPECT_TRUE(LockRange(a, 0x7FFFFFF0, 8).ok());
  // The lock of `a` covers 0x7FFFFFF0 to 0x7FFFFFF7, so 0x7FFFFFF4 lies inside it.
  EXPECT_EQ(LockRange(b, 0x7FFFFFF4, 1).error, kErrLockViolation);
  // A range near the top of 32-bit offsets: its last byte is 0xFFFFFFFE, so start plus length does
  // not wrap.
  EXPECT_TRUE(LockRange(b, 0xFFFFFF00, 0xFF).ok());
  // Unlocking needs the exact range.
  EXPECT_EQ(UnlockRange(a, 0, 2).error, kErrLockViolation);
  EXPECT_TRUE(UnlockRange(a, 0, 1).ok());
  EXPECT_TRUE(LockRange(b, 0, 1).ok());
  Close(a);
  Close(b);
}

// Two ranges let go in one call: both or neither, and a lock of the same
// handle between them stays.
TEST_F(FilesTest, UnlockingTwoRangesAtOnce) {
  Close(MustCreate("TWO.DIA"));
  Handle a = MustOpen("TWO.DIA", kAccessReadWrite | kShareDenyNone);
  Handle b = MustOpen("TWO.DIA", kAccessReadWrite | kShareDenyNone);
  ASSERT_TRUE(LockRange(a, 0, 1).ok());
  ASSERT_TRUE(LockRange(a, 3, 101).ok());
  // One range not held as given: nothing is let go.
  EXPECT_EQ(UnlockRanges(a, 3, 101, 0, 2).error, kErrLockViolation);
  // Shows that the failed call kept both locks, the range 0 to 0 whose length was given wrongly
  // and the range 3 to 103 that was given rightly.
  EXPECT_EQ(LockRange(b, 0, 1).error, kErrLockViolation);
  EXPECT_EQ(LockRange(b, 50, 1).error, kErrLockViolation);
  EXPECT_TRUE(UnlockRanges(a, 3, 101, 0, 1).ok());
  EXPECT_TRUE(LockRange(b, 0, 1).ok());
  // Byte 103 is the last of the released range, since 3 + 101 - 1 = 103.
  EXPECT_TRUE(LockRange(b, 103, 1).ok());
  EXPECT_EQ(UnlockRange(a, 0, 1).error, kErrLockViolation);  // gone from the handle too
  // `b` has to give up its two bytes, or the locks that `a` takes next would conflict.
  ASSERT_TRUE(UnlockRange(b, 0, 1).ok());
  ASSERT_TRUE(UnlockRange(b, 103, 1).ok());

  // Now three locks touch end to end: byte 0, bytes 1 to 2 and bytes 3 to 103. Letting the outer
  // two go must not take the middle one along.
  ASSERT_TRUE(LockRange(a, 0, 1).ok());
  ASSERT_TRUE(LockRange(a, 1, 2).ok());
  ASSERT_TRUE(LockRange(a, 3, 101).ok());
  EXPECT_TRUE(UnlockRanges(a, 3, 101, 0, 1).ok());
  EXPECT_TRUE(LockRange(b, 0, 1).ok());
  EXPECT_TRUE(LockRange(b, 3, 101).ok());
  EXPECT_EQ(LockRange(b, 1, 1).error, kErrLockViolation);  // the lock between
  EXPECT_TRUE(UnlockRange(a, 1, 2).ok());
  Close(a);
  Close(b);
}

// Reads and writes within a mapped head are the file's for every other
// handle at once, also where they straddle the head's end; a file cut into
// its head ends the mapping, and a file shorter than the head is refused.
TEST_F(FilesTest, AMappedHeadIsTheFileForEveryone) {
  Close(MustCreate("HEAD.DAT"));
  Handle a = MustOpen("HEAD.DAT", kAccessReadWrite | kShareDenyNone);
  uint8_t bytes[64];
  for (int i = 0; i < 64; ++i) bytes[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(WriteAt(a, 0, bytes, 64).value, 64);
  // The file has 64 bytes, so a head of 65 would reach past its end.
  EXPECT_FALSE(MapFileHead(a, 65));
  ASSERT_TRUE(MapFileHead(a, 32));
  Handle b = MustOpen("HEAD.DAT", kAccessReadWrite | kShareDenyNone);

  const uint8_t mine[4] = {0xA1, 0xA2, 0xA3, 0xA4};
  ASSERT_EQ(WriteAt(a, 10, mine, 4).value, 4);  // within the head
  // The head is bytes 0 to 31, so this write to 30 to 33 puts two bytes inside it and two behind
  // it.
  ASSERT_EQ(WriteAt(a, 30, mine, 4).value, 4);  // across its end
  uint8_t seen[64] = {};
  ASSERT_EQ(ReadAt(b, 0, seen, 64).value, 64);
  EXPECT_EQ(std::memcmp(seen + 10, mine, 4), 0);
  EXPECT_EQ(std::memcmp(seen + 30, mine, 4), 0);
  // Byte 14 follows the write to 10 to 13 and must keep its first value.
  EXPECT_EQ(seen[14], 14);
  const uint8_t theirs[2] = {0xB1, 0xB2};
  ASSERT_EQ(WriteAt(b, 20, theirs, 2).value, 2);
  // Reads 19 to 22 through the mapping handle, with the two bytes `b` has just written in the
  // middle.
  ASSERT_EQ(ReadAt(a, 19, seen, 4).value, 4);
  EXPECT_EQ(seen[0], 19);
  EXPECT_EQ(seen[1], 0xB1);
  EXPECT_EQ(seen[2], 0xB2);
  EXPECT_EQ(Seek(a, 0, kSeekCurrent).value, 23);  // the file pointer moves as for a read

  // Cut to 8 bytes, then written again beyond: nothing is copied to where
  // the file was, and the file reads as written.
  ASSERT_TRUE(WriteAt(a, 8, nullptr, 0).ok());
  ASSERT_EQ(WriteAt(a, 16, mine, 4).value, 4);
  // Four bytes at 16 make the file 20 long. Bytes 0 to 7 survive the cut, and 8 to 15 are a gap
  // that must read as zeros, not as the old contents.
  ASSERT_EQ(ReadAt(b, 0, seen, 64).value, 20);
  EXPECT_EQ(seen[7], 7);
  EXPECT_EQ(seen[8], 0);
  EXPECT_EQ(std::memcmp(seen + 16, mine, 4), 0);
  Close(a);
  Close(b);

  // A head with a hole stays with the write calls, which can say that the
  // disk is full.
  Close(MustCreate("HOLE.DAT"));
  Handle h = MustOpen("HOLE.DAT", kAccessReadWrite | kShareDenyNone);
  // One byte at 1 MiB leaves the space before it unwritten. The file is far longer than 4096
  // bytes, so the refusal below is due to the hole and not to the size.
  ASSERT_EQ(WriteAt(h, 1 << 20, mine, 1).value, 1);
  EXPECT_FALSE(MapFileHead(h, 4096));
  Close(h);
}

// Ordinary POSIX record locks belong to the process, and closing any descriptor of a file drops
// them all. DOS locks belong to a handle, so closing `a` must leave the lock of `b` in force.
TEST_F(FilesTest, ClosingOneHandleReleasesOnlyItsOwnLocks) {
  Close(MustCreate("REL.DIA"));
  Handle a = MustOpen("REL.DIA", kAccessReadWrite | kShareDenyNone);
  Handle b = MustOpen("REL.DIA", kAccessReadWrite | kShareDenyNone);
  Handle c = MustOpen("REL.DIA", kAccessReadWrite | kShareDenyNone);
  ASSERT_TRUE(LockRange(a, 0, 1).ok());
  ASSERT_TRUE(LockRange(b, 3, 4).ok());
  EXPECT_TRUE(Close(a).ok());
  EXPECT_TRUE(LockRange(c, 0, 1).ok());                    // a's lock went with it
  EXPECT_EQ(LockRange(c, 3, 4).error, kErrLockViolation);  // b's stays
  Close(b);
  EXPECT_TRUE(LockRange(c, 3, 4).ok());
  Close(c);
}

TEST_F(FilesTest, ADuplicateKeepsTheLocksOfItsOriginal) {
  Close(MustCreate("DUPL.DIA"));
  Handle a = MustOpen("DUPL.DIA", kAccessReadWrite | kShareDenyNone);
  Handle b = MustOpen("DUPL.DIA", kAccessReadWrite | kShareDenyNone);
  ASSERT_TRUE(LockRange(a, 10, 2).ok());
  // The duplicate is on the same open file as `a`; closing it must not release the range, which
  // goes only once `a` is closed too.
  Handle d = static_cast<Handle>(Duplicate(a).value);
  Close(d);  // the flush idiom: duplicate and close
  EXPECT_EQ(LockRange(b, 10, 2).error, kErrLockViolation);
  Close(a);
  EXPECT_TRUE(LockRange(b, 10, 2).ok());
  Close(b);
}

// A POSIX write lock needs a descriptor open for writing, but a DOS program may lock through a
// read-only handle, and such locks must conflict with those of readers and writers alike.
TEST_F(FilesTest, ReadOnlyHandlesLockToo) {
  Close(MustCreate("RL.DIA"));
  Handle a = MustOpen("RL.DIA", kAccessRead | kShareDenyNone);
  Handle b = MustOpen("RL.DIA", kAccessRead | kShareDenyNone);
  Handle c = MustOpen("RL.DIA", kAccessReadWrite | kShareDenyNone);
  ASSERT_TRUE(LockRange(a, 0, 4).ok());
  EXPECT_EQ(LockRange(b, 2, 1).error, kErrLockViolation);
  EXPECT_EQ(LockRange(c, 3, 1).error, kErrLockViolation);
  // The lock of `a` ends at byte 3, so byte 4 is free for the writer, whose lock then binds the
  // reader `b`.
  ASSERT_TRUE(LockRange(c, 4, 1).ok());
  EXPECT_EQ(LockRange(b, 4, 1).error, kErrLockViolation);
  Close(a);
  Close(b);
  Close(c);
}

// Runs `child` in a forked process; it reports through its exit code.
// The parent runs `parent` while the child waits, then lets it finish.
template <typename Child, typename Parent>
int WithChild(Child child, Parent parent) {
  // `up` carries the child's "ready" byte to the parent, `down` the parent's "finish" byte to the
  // child.
  int up[2], down[2];
  if (pipe(up) != 0 || pipe(down) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    // Each side closes the ends it does not use. Otherwise a read would not see end of file when
    // the other process dies, and could wait forever.
    close(up[0]);
    close(down[1]);
    // Runs before the ready byte is sent, so whatever files and locks the child has taken are in
    // place when the parent looks. A gtest failure in here would not reach the parent's results;
    // only the code does.
    int code = child();
    char c = 1;
    if (write(up[1], &c, 1) != 1) _exit(99);
    // Waits here with its handles still open, which keeps the child's locks and sharing modes
    // alive while `parent` runs.
    if (read(down[0], &c, 1) < 0) _exit(98);
    // _exit skips destructors and exit handlers, so the forked copy of the fixture does not clean
    // up directories the parent is still using.
    _exit(code);
  }
  close(up[1]);
  close(down[0]);
  char c;
  // Returns when the child is ready, or with end of file if it died first; `parent` runs in both
  // cases.
  if (read(up[0], &c, 1) != 1) c = 0;
  parent();
  if (write(down[1], &c, 1) != 1) {
  }
  close(down[1]);
  close(up[0]);
  int status = 0;
  // Has to follow the finish byte, since the child waits for that before it ends. After this the
  // child is gone, along with its handles, and a death by signal is reported as -1.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(FilesTest, LockConflictsBetweenTwoProcesses) {
  Close(MustCreate("PROC.DIA"));
  Handle mine = MustOpen("PROC.DIA", kAccessReadWrite | kShareDenyNone);
  ASSERT_TRUE(LockRange(mine, 100, 10).ok());
  int childCode = WithChild(
      [&] {
        Result o = Open("PROC.DIA", kAccessReadWrite | kShareDenyNone);
        if (!o.ok()) return 10;
        Handle h = static_cast<Handle>(o.value);
        // Byte 105 lies in the parent's range 100 to 109. The child uses its own handle, not the
        // inherited one.
        if (LockRange(h, 105, 1).error != kErrLockViolation) return 11;  // held by the parent
        if (!LockRange(h, 0, 1).ok()) return 12;
        return 0;  // keeps byte 0 locked while the parent looks
      },
      [&] { EXPECT_EQ(LockRange(mine, 0, 1).error, kErrLockViolation); });
  EXPECT_EQ(childCode, 0);
  EXPECT_TRUE(LockRange(mine, 0, 1).ok());  // the child has ended: its lock is gone
  Close(mine);
}

// ---- Sharing modes ------------------------------------------------------------------

TEST_F(FilesTest, SharingModesBetweenHandles) {
  WriteHostFile(Path("SHARE.DAT"), "data");
  struct Case {
    uint8_t first, second;
    bool ok;
  };
  // An open fails when the earlier handle denies the access it asks for, or when it denies an
  // access the earlier handle already has. So a reader that denies writing is refused after a
  // read-write open, even one that denies nothing. Compatibility mode goes only with compatibility
  // mode.
  const Case cases[] = {
      {kAccessRead | kShareDenyNone, kAccessReadWrite | kShareDenyNone, true},
      {kAccessRead | kShareDenyWrite, kAccessRead | kShareDenyWrite, true},
      {kAccessRead | kShareDenyWrite, kAccessReadWrite | kShareDenyNone, false},
      {kAccessRead | kShareDenyWrite, kAccessWrite | kShareDenyNone, false},
      {kAccessReadWrite | kShareDenyNone, kAccessRead | kShareDenyWrite, false},
      {kAccessReadWrite | kShareDenyAll, kAccessRead | kShareDenyNone, false},
      {kAccessRead | kShareDenyNone, kAccessRead | kShareDenyAll, false},
      {kAccessWrite | kShareDenyRead, kAccessWrite | kShareDenyNone, true},
      {kAccessWrite | kShareDenyRead, kAccessRead | kShareDenyNone, false},
      {kAccessReadWrite | kShareCompat, kAccessReadWrite | kShareCompat, true},  // one process
      {kAccessReadWrite | kShareCompat, kAccessRead | kShareDenyNone, false},
      {kAccessRead | kShareDenyNone, kAccessRead | kShareCompat, false},
  };
  for (const auto& c : cases) {
    Result a = Open("SHARE.DAT", c.first);
    ASSERT_TRUE(a.ok()) << std::hex << int(c.first);
    // The other letter case shows that the conflict is tied to the file and not to the spelling of
    // its name.
    Result b = Open("share.dat", c.second);
    // The int casts matter: a uint8_t would be printed as a character.
    EXPECT_EQ(b.ok(), c.ok) << std::hex << int(c.first) << " then " << int(c.second);
    if (!c.ok) {
      EXPECT_EQ(b.error, kErrSharingViolation);
      EXPECT_EQ(b.errorClass, kClassTemporary);
    }
    if (b.ok()) Close(static_cast<Handle>(b.value));
    // Both handles are closed before the next row, or they would add their own sharing modes to
    // it.
    Close(static_cast<Handle>(a.value));
  }
}

TEST_F(FilesTest, DeleteRenameAndCreateOfAnOpenFileFail) {
  WriteHostFile(Path("OPEN.DAT"), "keep");
  Handle h = MustOpen("OPEN.DAT", kAccessRead | kShareDenyNone);
  EXPECT_EQ(Delete("OPEN.DAT").error, kErrSharingViolation);
  EXPECT_EQ(Rename("OPEN.DAT", "OTHER.DAT").error, kErrSharingViolation);
  // Create would empty an existing file, so the sharing check has to come before the truncation;
  // the next line proves that it does.
  EXPECT_EQ(Create("open.dat").error, kErrSharingViolation);
  EXPECT_EQ(ReadHostFile(Path("OPEN.DAT")), "keep");  // not truncated
  Close(h);
  EXPECT_TRUE(Rename("OPEN.DAT", "OTHER.DAT").ok());
  EXPECT_TRUE(Delete("OTHER.DAT").ok());
}

TEST_F(FilesTest, SharingModesBetweenProcesses) {
  WriteHostFile(Path("XP.DAT"), "data");
  Handle h = MustOpen("XP.DAT", kAccessReadWrite | kShareDenyWrite);
  int code = WithChild(
      [&] {
        // The parent denies writing to others, so a read-write open fails here while the read-only
        // one after it passes.
        if (Open("XP.DAT", kAccessReadWrite | kShareDenyNone).error != kErrSharingViolation)
          return 20;
        Result r = Open("XP.DAT", kAccessRead | kShareDenyNone);
        if (!r.ok()) return 21;
        if (Delete("XP.DAT").error != kErrSharingViolation) return 22;
        // Compatibility mode excludes other processes.
        Result c = Open("XP.DAT", kAccessRead | kShareCompat);
        // Unlike the refusals within one process above, this one must also carry the `critical`
        // flag.
        if (c.error != kErrSharingViolation || !c.critical) return 23;
        return 0;
      },
      [] {});
  EXPECT_EQ(code, 0);
  Close(h);
  // Opened without a sharing flag, as is the child's attempt. In a single process such a pair may
  // coexist, but a second process is refused.
  Handle compat = MustOpen("XP.DAT", kAccessReadWrite);
  code = WithChild(
      [&] { return Open("XP.DAT", kAccessReadWrite).error == kErrSharingViolation ? 0 : 30; },
      [] {});
  EXPECT_EQ(code, 0);
  Close(compat);
}

TEST_F(FilesTest, RunningOutOfHostDescriptorsGivesError4) {
  Close(MustCreate("MANY.DAT"));
  // Done in a child because the lowered limit lasts for the life of the process and would starve
  // the tests that follow.
  int code = WithChild(
      [&] {
        struct rlimit rl {
          64, 64
        };
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0) return 40;
        // 200 opens without a close must run into the limit of 64. Code 41 means that an open
        // failed with another error, 42 that none failed.
        for (int i = 0; i < 200; ++i) {
          Result r = Open("MANY.DAT", kAccessRead | kShareDenyNone);
          if (!r.ok()) return r.error == kErrTooManyOpenFiles ? 0 : 41;
        }
        return 42;
      },
      [] {});
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace platform::dos
