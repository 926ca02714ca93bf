// The DOS services the programs were written against, provided on the host.
//
// Every file operation passes through one replaceable call routine (`DosCall`)
// so that tests can fail a chosen call with a chosen DOS error or shorten a
// transfer, and so that callers can record which DOS function failed. Results
// carry the DOS error code that DOS itself would have given; host errors are
// mapped to it and never escape as exceptions.
//
// Paths may be DOS paths ("C:\DATA\CHART__2.DAT", relative names, the device
// NUL) or host paths ("/srv/practice/c/data/chart__2.dat"). DOS drive letters
// go through the drive map (see drive map below). A name that does not exist
// as written is looked up case-insensitively, component by component, so
// files copied from a DOS disk open under the names the programs build.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::dos {

using Handle = int;  // a DOS file handle; -1 means none
inline constexpr Handle kNoHandle = -1;

// DOS error codes (as returned in AX with the carry set, or by function 59h).
enum DosError : uint16_t {
  kErrNone = 0,
  kErrInvalidFunction = 1,
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrTooManyOpenFiles = 4,
  kErrAccessDenied = 5,
  kErrInvalidHandle = 6,
  kErrNotEnoughMemory = 8,
  kErrInvalidAccess = 12,
  kErrInvalidData = 13,
  kErrInvalidDrive = 15,
  kErrRemoveCurrentDir = 16,
  kErrNotSameDevice = 17,
  kErrNoMoreFiles = 18,
  kErrWriteProtect = 19,
  kErrDriveNotReady = 21,
  kErrGeneralFailure = 31,
  kErrSharingViolation = 32,
  kErrLockViolation = 33,
  kErrFileExists = 80,
};

// Extended error classes (function 59h, BH): what kind of failure an error is.
enum DosErrorClass : uint8_t {
  kClassOutOfResource = 1,
  kClassTemporary = 2,  // another process holds it; trying again may succeed
  kClassAuthorization = 3,
  kClassApplication = 7,
  kClassNotFound = 8,
  kClassMedia = 11,
  kClassAlreadyExists = 12,
  kClassUnknown = 13,
};

// Sharing modes hold between all handles, in this process and in others, as
// on DOS with file sharing loaded: an open whose access or deny mode
// conflicts with another open fails with 32 (sharing violation, error class
// 2; also a critical error when the new open is in compatibility mode).
// Compatibility-mode opens share freely within one process and exclude
// every other open. Delete, rename and create of a file that any handle
// holds open fail with 32. Byte-range locks (5Ch) fail at once with 33
// (class 2, not critical) when another handle holds an overlapping range;
// as on DOS, one handle cannot lock a range overlapping one it holds, and
// an unlock must name exactly a locked range. Locks are not enforced on
// reads and writes. A duplicated handle shares the position and the locks
// of its original; the locks go when the last of them is closed.

// Text for a DOS error code, as a DOS user would know it ("file not found").
std::string_view DosErrorText(uint16_t error);

// DOS function numbers, as the AX value of the call (AH function, AL
// subfunction or mode). The record manager reports these with its errors.
enum Function : uint16_t {
  kFnSetDrive = 0x0E00,
  kFnGetDrive = 0x1900,
  kFnMakeDir = 0x3900,
  kFnRemoveDir = 0x3A00,
  kFnChangeDir = 0x3B00,
  kFnGetDiskFree = 0x3600,
  kFnCreate = 0x3C00,
  kFnOpen = 0x3D00,  // | open mode
  kFnClose = 0x3E00,
  kFnRead = 0x3F00,
  kFnWrite = 0x4000,
  kFnDelete = 0x4100,
  kFnSeek = 0x4200,  // | seek origin
  kFnGetAttributes = 0x4300,
  kFnSetAttributes = 0x4301,
  kFnDuplicate = 0x4500,
  kFnGetCurrentDir = 0x4700,
  kFnFindFirst = 0x4E00,
  kFnFindNext = 0x4F00,
  kFnRename = 0x5600,
  kFnGetFileDateTime = 0x5700,
  kFnSetFileDateTime = 0x5701,
  kFnCreateNew = 0x5B00,
  kFnLock = 0x5C00,
  kFnUnlock = 0x5C01,
  kFnSetHandleCount = 0x6700,
  kFnCommit = 0x6800,
  // The network shell's record lock and unlock (network kind 1), which the
  // record manager reports for its locks there; the host takes them as 5Ch.
  kFnNetLockRecord = 0xBC01,
  kFnNetUnlockRecord = 0xBE00,
};

// Open modes (function 3Dh, AL): access in the low bits, sharing in bits 4..6.
enum OpenMode : uint8_t {
  kAccessRead = 0x00,
  kAccessWrite = 0x01,
  kAccessReadWrite = 0x02,
  kShareCompat = 0x00,
  kShareDenyAll = 0x10,
  kShareDenyWrite = 0x20,
  kShareDenyRead = 0x30,
  kShareDenyNone = 0x40,
};

// File attributes.
enum Attribute : uint8_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrVolume = 0x08,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
  kAttrAnyFile = 0x3F,
};

enum SeekOrigin : uint8_t { kSeekStart = 0, kSeekCurrent = 1, kSeekEnd = 2 };

// One DOS call, as handed to the call routine. Only the fields the function
// uses are meaningful. Calls that return more than a number pass it through
// `buffer`: 47h (current directory) points it at a std::string, 4Eh/4Fh
// (find first/next) at the FindData.
struct Call {
  uint16_t function = 0;        // AX value, e.g. 0x3D02 (open for reading and writing)
  Handle handle = kNoHandle;    // handle-based calls
  std::string_view path;        // path-based calls (the name as the program gave it)
  std::string_view path2;       // rename: the new name
  void* buffer = nullptr;       // read: where the bytes go
  const void* data = nullptr;   // write: the bytes
  uint32_t count = 0;           // read/write: bytes asked for
  int64_t offset = 0;           // seek: distance; lock/unlock: start of the range
  uint32_t length = 0;          // lock/unlock: length of the range
  uint16_t value = 0;           // attributes, handle count, file time, drive number
  uint16_t value2 = 0;          // file date
  // create (3Ch, 5Bh): a symbolic link at the name is removed and a new file
  // made in its place, never written through (files of a data directory);
  // open (3Dh): a symbolic link at the name counts as no file (error 2)
  bool replaceLink = false;
  // read, write (3Fh, 40h): done at `offset`, as after a seek there from
  // the start, in one call; the file pointer ends after the bytes moved
  bool atOffset = false;
  // unlock: a second range the handle holds, let go in the same host call
  // (where no other lock of the handle lies between the two); 0: none
  int64_t offset2 = 0;
  uint32_t length2 = 0;
};

struct Result {
  uint16_t error = kErrNone;  // DOS error code, 0 on success
  int64_t value = 0;          // handle, bytes transferred, new position, attributes, ...
  uint16_t value2 = 0;        // file date (5700h)
  // Set when DOS would have raised a critical error (interrupt 24h) for this
  // failure, e.g. drive not ready; the extended error class is in errorClass.
  bool critical = false;
  uint8_t errorClass = 0;  // DosErrorClass (59h, BH); 0 with no error
  bool ok() const { return error == kErrNone; }
};

// The call routine: every file, directory and lock operation below passes
// through it. `HostCall` is the real one; tests install their own, usually
// forwarding to `HostCall` after deciding whether to fail.
using CallRoutine = std::function<Result(const Call&)>;
Result HostCall(const Call& call);
Result DosCall(const Call& call);  // through the routine in force
CallRoutine SetCallRoutine(CallRoutine routine);  // returns the previous; empty restores HostCall
// No routine but HostCall is in place: what the helper threads (reads
// ahead, writes behind) do is what the calls would do.
bool HostRoutineInPlace();

// Installs a routine for the lifetime of the object, restores the previous one after.
class ScopedCallRoutine {
 public:
  explicit ScopedCallRoutine(CallRoutine routine) : previous_(SetCallRoutine(std::move(routine))) {}
  ~ScopedCallRoutine() { SetCallRoutine(std::move(previous_)); }
  ScopedCallRoutine(const ScopedCallRoutine&) = delete;
  ScopedCallRoutine& operator=(const ScopedCallRoutine&) = delete;

 private:
  CallRoutine previous_;
};

// ---- Files ---------------------------------------------------------------

Result Create(std::string_view path, uint8_t attributes = 0);     // 3Ch: create or truncate; value = handle
Result CreateNew(std::string_view path, uint8_t attributes = 0);  // 5Bh: fails with 80 when it exists
// 3Ch for a file the programs own: a symbolic link planted at the name is
// replaced by the new file instead of having its target truncated.
Result CreateReplacingLink(std::string_view path, uint8_t attributes = 0);
Result Open(std::string_view path, uint8_t mode);                 // 3Dh; value = handle
Result Close(Handle handle);                                      // 3Eh
Result Read(Handle handle, void* buffer, uint32_t count);         // 3Fh; value = bytes read
Result Write(Handle handle, const void* data, uint32_t count);    // 40h; count 0 truncates here
Result Seek(Handle handle, int64_t offset, SeekOrigin origin);    // 42h; value = new position
Result Duplicate(Handle handle);                                  // 45h; value = new handle
Result Commit(Handle handle);                                     // 68h
Result Delete(std::string_view path);                             // 41h
Result Rename(std::string_view from, std::string_view to);        // 56h; 17 across drives
Result GetAttributes(std::string_view path);                      // 4300h; value = attributes
Result SetAttributes(std::string_view path, uint8_t attributes);  // 4301h
Result GetFileDateTime(Handle handle);  // 5700h; value = DOS time, value2 = DOS date
Result SetFileDateTime(Handle handle, uint16_t dosTime, uint16_t dosDate);  // 5701h
Result LockRange(Handle handle, int64_t offset, uint32_t length);    // 5C00h
Result UnlockRange(Handle handle, int64_t offset, uint32_t length);  // 5C01h
// Keeps the first `bytes` of the open regular file in a shared mapping, so
// that later reads and writes (3Fh, 40h) wholly within them copy from and
// to the file's pages in the system's cache instead of calling the system:
// for the headers a shared table reads and writes at every lock. What is
// copied there is the file's, for every other process, at once, as after a
// write call. Refused (false, nothing changes) for a file shorter than
// `bytes` and on a network file system, whose clients keep a mapping
// coherent only with what they write themselves. The file must not be cut
// into those bytes by another program while the handle is open; a 40h of
// no bytes there by this program ends the mapping.
bool MapFileHead(Handle handle, uint32_t bytes);
// Lets go of two ranges the handle holds in one 5C01h call: both or, when
// either is not held, neither.
Result UnlockRanges(Handle handle, int64_t offset, uint32_t length, int64_t offset2,
                    uint32_t length2);
Result SetHandleCount(uint16_t count);                               // 67h

// Convenience: seek to offset then read/write exactly as DOS would (two calls).
Result ReadAt(Handle handle, int64_t offset, void* buffer, uint32_t count);
Result WriteAt(Handle handle, int64_t offset, const void* data, uint32_t count);

// True when the name is an existing file: not a directory, not a volume label.
bool FileExists(std::string_view path);
bool DirectoryExists(std::string_view path);

// Host permissions, which DOS has no call for (archives made on Unix carry
// them). HostMode: value = the Unix mode (file type and permission bits).
// AddExecuteBits adds the execute bits of `mode` (0111) to a regular file,
// each only for the classes that may read it; never set-user-id, set-group-id
// or sticky, never a write bit.
Result HostMode(std::string_view path);
Result AddExecuteBits(std::string_view path, uint32_t mode);

// ---- Owners and groups -----------------------------------------------------------

// A file or directory the programs make has no permission for other users,
// whatever the umask: the owner reads and writes, the group as far as the
// directory grants its group (and the set-group-id bit of a parent passes
// to a new directory), others nothing. Files that exist keep their mode.

// Who owns a file or directory (DOS or host name), following a link.
struct HostOwnership {
  bool exists = false;  // something is at the name (a dangling link too)
  bool known = false;   // what it is could be asked
  bool isLink = false;  // the name itself is a symbolic link
  uint32_t mode = 0;    // file type and permission bits
  std::string owner, group;  // names; the number where there is none
  bool isOwner = false;      // the running user owns it
  bool inGroup = false;      // the running user is in its group (or is root)
};
HostOwnership DescribeOwnership(std::string_view path);
// "drwxrws--- (2770)"
std::string ModeText(uint32_t mode);
// The running user's login name (the number where there is none).
std::string UserName();
// A data directory for one practice group: given to `group` (empty keeps
// its group) and set to 2770, set-group-id with nothing for others. `why`
// says what failed in words.
Result CloseDataDirectory(std::string_view path, std::string_view group, std::string& why);
// The local time in ISO 8601 with its offset: "2027-01-03T18:04:05+01:00".
std::string LocalTimeStamp();

// A name that is a symbolic link itself (whatever it points at, or nothing).
// The directories on the way to it may be links: only the last part counts.
bool IsLink(std::string_view path);

// True when a directory on the way from `root` to `path` is a symbolic
// link that leads outside `root`: a file made there would land outside it
// (a link at `path` itself is for the caller to replace or refuse). Parts of the way that do not
// exist yet are no links; links that stay inside `root` are allowed.
bool LinkLeadsOutside(std::string_view path, std::string_view root);

// Who owns a file and its permission bits, so that a file made anew in its
// place (a rebuilt table) can be given them back.
struct Ownership {
  uint32_t user = 0;
  uint32_t group = 0;
  uint32_t mode = 0;  // permission bits (07777)
};
Result GetOwnership(std::string_view path, Ownership& out);
// Gives `path` the owner, group and mode of `was` as far as this program
// may: the owner only when it runs as the superuser, the group when it is
// a member of it (or the superuser); the mode without set-user-id when the
// owner could not be given back. A file that is a link is left alone.
Result RestoreOwnership(std::string_view path, const Ownership& was);

// ---- Directories ------------------------------------------------------------

// 36h: bytes free for this program on the disk that holds `path` (a file or
// a directory); value = the bytes.
Result DiskFree(std::string_view path);

Result MakeDir(std::string_view path);    // 39h
Result RemoveDir(std::string_view path);  // 3Ah
Result ChangeDir(std::string_view path);  // 3Bh; a drive letter in it does not change the drive
Result SetDrive(uint8_t drive);           // 0Eh; 0 = A:
uint8_t CurrentDrive();                   // 19h; 0 = A:
// 47h: current directory of a drive (0 = default, 1 = A:) without drive and leading "\".
Result GetCurrentDir(uint8_t drive, std::string& out);

struct FindData {
  uint8_t attributes = 0;
  uint16_t time = 0;  // DOS time
  uint16_t date = 0;  // DOS date
  uint32_t size = 0;
  std::string name;  // 8.3 style when the host name fits, else the host name
  // Search state, private to the implementation.
  std::vector<std::string> pending;
  std::string directory;
  uint8_t searchAttributes = 0;
  std::string pattern;
};
// 4Eh/4Fh: wildcards * and ? as DOS matches them; error 18 when nothing more.
Result FindFirst(std::string_view pattern, uint8_t attributes, FindData& data);
Result FindNext(FindData& data);

// ---- Paths and drives ------------------------------------------------------

// The drive map: drive letter -> host directory. Set from VESTRA_DRIVES
// ("C=/srv/practice/c;A=/media/floppy"), which overrides every other setting;
// otherwise from SetDriveMap; by default C: is the host's current directory at
// start-up, and no drive is ever mapped to the host's root directory.
void SetDriveMap(std::string_view spec);  // same syntax as VESTRA_DRIVES
std::string DriveRoot(char drive);        // host directory of a drive, empty when unmapped
bool IsDosPath(std::string_view path);    // has a drive letter or backslashes

// Host path for a DOS or host name: drive map applied, existing components
// matched case-insensitively. Error 3 for an unmapped drive; `error` may be null.
std::string HostPath(std::string_view path, uint16_t* error = nullptr);
// DOS path for a host path that lies under a mapped drive ("C:\DATA\X.DAT");
// empty when it lies under none.
std::string DosPathOf(std::string_view hostPath);
// Full-path expansion as DOS does it: relative to the current drive and
// directory, "." and ".." folded, upper case is not forced.
std::string FullPath(std::string_view name);

// ---- File systems ------------------------------------------------------------

// The file system a file or directory (DOS or host name) lies on; a name
// that does not exist yet is taken as lying on its directory's.
struct FileSystemInfo {
  bool known = false;    // false when the file system could not be asked
  std::string type;      // as the mount table names it ("nfs4", "cifs", "ext4"), else by its magic
  bool network = false;  // one that other hosts may share: NFS, SMB/CIFS, Ceph, FUSE, ...
  std::string mountPoint, source, options;  // its mount table line; empty when not found
};
FileSystemInfo DescribeFileSystem(std::string_view path);
// True when the name lies on a file system that other hosts may share, where
// a host's cached file pages are revalidated and written back only at the
// byte-range locks of that same file.
bool IsNetworkFileSystem(std::string_view path);

// ---- Lock holders -------------------------------------------------------------

// A process of this machine that holds locks on a file.
struct LockHolder {
  int pid = 0;
  std::string program;  // its name as the system shows it; empty when it does not
};
// The other processes of this machine whose opens of the file hold locks
// on it (the sharing locks of an open included). Empty when none is seen:
// the holder is then at another station, or a process this user may not
// look at.
std::vector<LockHolder> LocalLockHolders(std::string_view path);

// ---- Clock -----------------------------------------------------------------

struct Date {
  uint16_t year = 1980;
  uint8_t month = 1, day = 1;
  uint8_t dayOfWeek = 0;  // 0 = Sunday
};
struct Time {
  uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
};
Date GetDate();  // 2Ah, local time
Time GetTime();  // 2Ch, local time
// Both from one reading of the clock: never a date of one day with a time
// of the next.
void GetDateTime(Date& date, Time& time);
uint16_t PackDosDate(const Date& d);  // (year - 1980) << 9 | month << 5 | day
uint16_t PackDosTime(const Time& t);  // hour << 11 | minute << 5 | second / 2

// BIOS tick counter (0040h:006Ch): about 18.2 ticks a second since midnight,
// 0..0x1800AF, back to 0 at midnight.
inline constexpr uint32_t kTicksPerDay = 0x1800B0;
uint32_t TickCount();
void WaitMilliseconds(int32_t ms);  // always ends, also across midnight
// Test hook: replace the clock (ticks and date/time) with a fixed source.
void SetClockForTests(std::function<uint32_t()> ticks);

// ---- Country ------------------------------------------------------------------

// The country case map for characters from 80h (code page 437 built-in table);
// characters below 80h are returned unchanged.
uint8_t CountryUpper(uint8_t c);

// ---- Process -------------------------------------------------------------------

// Records the program's arguments; call first thing in main.
void SetArguments(int argc, char** argv);
// The command tail as DOS would have it (at most 255 characters): arguments
// joined by blanks, values with blanks or host paths re-quoted after their switch.
std::string CommandTail();
// True when the arguments were longer than the tail holds, so that the tail
// lost the end of them.
bool CommandTailCut();
// The rules of CommandTail as a pure function: `args` without the program
// name. Each argument is written back as a DOS user would have typed it:
// a switch value (after "/X-") holding blanks, or a "/" that starts no
// further switch (a host path), is put in double quotes (apostrophes when it
// holds a double quote); "/a-i/t-FILE" stays two switches; a value the user
// quoted already is kept; other arguments are quoted when they hold blanks
// or a "/" after their first character. Cut at 255 characters. Before
// SetArguments the arguments are taken from /proc/self/cmdline.
std::string BuildCommandTail(const std::vector<std::string>& args);
// The tail split at blanks and tabs as DOS splits it (quotes are not special).
std::vector<std::string> SplitParams(std::string_view tail);
int ParamCount();               // parameters of the tail, split at blanks as DOS does
std::string ParamStr(int index);  // 0 = program path
std::string ProgramPath();      // full host path of the running program
std::string ProgramDir();       // its directory
std::string GetEnv(std::string_view name);  // empty when unset
std::string MachineName();      // VESTRA_MACHINE_NAME overrides the host name
// Whether someone can answer at the console: standard input and standard
// output are both terminals.
bool ConsoleIsInteractive();
struct Version {
  uint8_t major = 6, minor = 22;
};
Version DosVersion();

// 4B00h and 4Dh: runs the program at a path (no search, no shell) with the
// given arguments and waits for it; value = its exit code, 300h when it was
// ended by a signal.
Result Exec(std::string_view program, const std::vector<std::string>& args);

// Jobs run side by side, each in a child process of this one (a copy of it
// made at the call, so no thread of the caller's must be running), at most
// `parallel` at once. A child's standard output and error are kept apart
// and handed back once every job has ended, in the order of the jobs, so
// that what the caller shows does not depend on which job ended first. A
// child dies with this process: a kill of the caller stops every job.
struct ChildJobOutcome {
  int exitCode = 0;         // the job's return value, 300h when a signal ended it
  std::string output;       // what it wrote to its standard output
  std::string errors;       // ... and to its standard error
  uint16_t startError = 0;  // DOS error when the child could not be started
};
std::vector<ChildJobOutcome> RunChildJobs(const std::vector<std::function<int()>>& jobs,
                                          int parallel);
// The processors this process may run on (at least 1).
int ProcessorCount();

// The exit chain: procedures run in reverse order of installation at a
// normal end of main and at Exit. Each runs once.
void AddExitProcedure(std::function<void()> procedure);
[[noreturn]] void Exit(int code);
void RunExitProcedures();  // for tests: run and clear the chain now

}  // namespace platform::dos
