// sharecheck: tells an administrator whether a data directory is fit to be
// shared by several stations. It reports the file system the directory lies
// on and how it is mounted, then tests, with a scratch file of its own that
// it removes afterwards, whether byte-range locks taken by two processes
// exclude each other there, and whether a write made under a lock by one
// process is read back by the other once it takes the lock. It prints what
// it found and what to change; it opens no table.
//
//   sharecheck [DIR]
//   sharecheck --pair [--wait SECONDS] [DIR]   (on two stations at once)
//
// Exit codes: 0 nothing to change, 1 something to change, 2 bad use or the
// checks could not be made (no such directory, no scratch file).
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "util/program_info.h"

namespace {

namespace dos = platform::dos;

constexpr int kExitFine = 0;
constexpr int kExitChange = 1;
constexpr int kExitTrouble = 2;

// The helper process's answers.
constexpr int kProbeYes = 0;
constexpr int kProbeNo = 1;
constexpr int kProbeFailed = 3;

constexpr char kUsage[] =
    "Usage: sharecheck [DIR]\n"
    "       sharecheck --pair [--wait SECONDS] [DIR]\n"
    "       sharecheck --help | --version\n"
    "\n"
    "Checks whether the data directory DIR (default: the current directory)\n"
    "can be shared by several stations: its file system and mount options,\n"
    "whether byte-range locks of two processes exclude each other there, and\n"
    "whether a write made under a lock by one process is read by another once\n"
    "it takes the lock; and the directory's owner, group and mode, which\n"
    "should keep other users of the machine out. Uses a scratch file of its\n"
    "own in DIR, removed after; no table is opened or changed.\n"
    "\n"
    "  --pair          make the same checks between two stations: run it on\n"
    "                  both at once, against the same directory\n"
    "  --wait SECONDS  how long --pair waits for the other station (120)\n"
    "\n"
    "Exit codes: 0 nothing to change, 1 something to change (printed),\n"
    "2 bad use or the checks could not be made.\n";

// Byte ranges of the scratch file: a gate, a test range, and where the
// tokens go.
constexpr int64_t kGate = 0;
constexpr int64_t kRange = 100;
constexpr uint32_t kRangeLength = 10;
constexpr int64_t kForward = 512;   // written by this process, read by the helper
constexpr int64_t kBackward = 768;  // written by the helper, read by this process
constexpr uint32_t kTokenLength = 16;
constexpr int64_t kScratchSize = 1024;

std::string DosError(const dos::Result& r) {
  return "DOS error " + std::to_string(r.error) + ": " + std::string(dos::DosErrorText(r.error));
}

bool LockGateWaiting(dos::Handle h) {
  for (int i = 0; i < 100; ++i) {
    if (dos::LockRange(h, kGate, 1).ok()) return true;
    dos::WaitMilliseconds(20);
  }
  return false;
}

// ---- The helper process (sharecheck --probe KIND FILE [TOKEN]) ---------------

int Probe(const std::string& kind, const std::string& file, const std::string& token) {
  dos::Result open = dos::Open(file, dos::kAccessReadWrite | dos::kShareDenyNone);
  if (!open.ok()) return kProbeFailed;
  auto h = static_cast<dos::Handle>(open.value);
  int answer = kProbeFailed;
  if (kind == "lock") {
    // The range the other process holds must be refused; one beside it not.
    dos::Result held = dos::LockRange(h, kRange, kRangeLength);
    dos::Result beside = dos::LockRange(h, kRange + kRangeLength, kRangeLength);
    if (beside.ok()) {
      answer = held.error == dos::kErrLockViolation ? kProbeYes
               : held.ok()                          ? kProbeNo
                                                    : kProbeFailed;
      if (held.ok()) dos::UnlockRange(h, kRange, kRangeLength);
      dos::UnlockRange(h, kRange + kRangeLength, kRangeLength);
    }
  } else if ((kind == "read" || kind == "write") && token.size() == kTokenLength &&
             LockGateWaiting(h)) {
    if (kind == "read") {
      char got[kTokenLength] = {};
      dos::Result r = dos::ReadAt(h, kForward, got, kTokenLength);
      if (r.ok()) answer = std::memcmp(got, token.data(), kTokenLength) == 0 ? kProbeYes : kProbeNo;
    } else {
      dos::Result w = dos::WriteAt(h, kBackward, token.data(), kTokenLength);
      if (w.ok() && w.value == kTokenLength && dos::Commit(h).ok()) answer = kProbeYes;
    }
    dos::UnlockRange(h, kGate, 1);
  }
  dos::Close(h);
  return answer;
}

// ---- The checks -----------------------------------------------------------------

std::string NewToken(std::mt19937_64& rng) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string t;
  for (uint32_t i = 0; i < kTokenLength; ++i) t.push_back(kDigits[rng() % 16]);
  return t;
}

bool HasOption(const std::string& options, const std::string& option) {
  size_t start = 0;
  while (start <= options.size()) {
    size_t comma = options.find(',', start);
    if (comma == std::string::npos) comma = options.size();
    if (options.compare(start, comma - start, option) == 0) return true;
    start = comma + 1;
  }
  return false;
}
std::string OptionValue(const std::string& options, const std::string& name) {
  size_t start = 0;
  while (start < options.size()) {
    size_t comma = options.find(',', start);
    if (comma == std::string::npos) comma = options.size();
    std::string item = options.substr(start, comma - start);
    if (item.compare(0, name.size() + 1, name + "=") == 0) return item.substr(name.size() + 1);
    start = comma + 1;
  }
  return "";
}

// What the mount says, and what to change in it.
void MountAdvice(const dos::FileSystemInfo& fs, std::vector<std::string>& changes) {
  const std::string& o = fs.options;
  if (fs.type.rfind("nfs", 0) == 0) {
    std::string vers = OptionValue(o, "vers");
    if (HasOption(o, "nolock") || OptionValue(o, "local_lock") == "all" ||
        OptionValue(o, "local_lock") == "posix")
      changes.push_back(
          "The share is mounted with locks kept on this station (nolock or local_lock=all/posix): "
          "other stations never see them. Mount it without these options (local_lock=none).");
    if (HasOption(o, "nocto"))
      changes.push_back(
          "The share is mounted with nocto: a station does not check at open whether another "
          "station changed a file. Mount it without nocto.");
    if (!vers.empty() && vers[0] != '4')
      changes.push_back("The share is mounted with NFS version " + vers +
                        ": its locks need the lock manager (rpc.statd, lockd) on the server and "
                        "every station. Mount it with vers=4.2 (or 4.1) instead.");
  } else if (fs.type == "cifs" || fs.type == "smb3" || fs.type == "smb2" || fs.type == "smbfs") {
    if (HasOption(o, "nobrl"))
      changes.push_back(
          "The share is mounted with nobrl: byte-range locks are not sent to the server, so "
          "stations do not exclude each other. Mount it without nobrl.");
    std::string cache = OptionValue(o, "cache");
    if (cache == "loose")
      changes.push_back(
          "The share is mounted with cache=loose: a station may read stale pages. Mount it with "
          "cache=strict (the default) or cache=none.");
  } else if (fs.type.rfind("fuse", 0) == 0) {
    changes.push_back("The directory lies on a FUSE file system (" + fs.type +
                      "); most of them (sshfs among them) do not pass byte-range locks on to "
                      "other hosts. Share the data directory over NFS version 4 or SMB instead.");
  }
}

struct Findings {
  bool excluded = false;  // a range one side holds is refused to the other
  bool seen = false;      // writes under the lock are read after it, both ways
  std::string failure;    // why the checks could not be made
};

// A scratch file of a name not yet taken in `dir`; empty with the cause in
// `failure` when none can be made.
std::string CreateScratchFile(const std::string& dir, std::mt19937_64& rng, std::string& failure) {
  std::string scratch;
  dos::Result made;
  for (int i = 0; i < 20; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "SHCK%04u.TMP", static_cast<unsigned>(rng() % 10000));
    scratch = dir + "/" + name;
    made = dos::CreateNew(scratch);
    if (made.error != dos::kErrFileExists) break;
  }
  if (!made.ok()) {
    failure = "cannot create a scratch file in " + dir + " (" + DosError(made) + ")";
    return {};
  }
  dos::Close(static_cast<dos::Handle>(made.value));
  return scratch;
}

// The copy of this program that answers a probe of the scratch file.
struct SecondProcess {
  std::string self;
  Findings& f;
  int Probe(const std::vector<std::string>& args) {
    dos::Result r = dos::Exec(self, args);
    if (!r.ok()) {
      f.failure = "cannot start a second process (" + DosError(r) + ")";
      return kProbeFailed;
    }
    if (r.value != kProbeYes && r.value != kProbeNo)
      f.failure = "the second process could not use the scratch file";
    return static_cast<int>(r.value);
  }
};

void FillScratchFile(dos::Handle h, const std::string& dir, Findings& f) {
  std::vector<char> zeros(kScratchSize, '\0');
  dos::Result w = dos::WriteAt(h, 0, zeros.data(), kScratchSize);
  if (!w.ok()) {
    f.failure = "cannot write the scratch file (" + DosError(w) + ")";
  } else if (w.value != kScratchSize) {
    // DOS reports a full disk as a short write, not as an error.
    f.failure = "cannot write the scratch file in " + dir + ": the disk is full";
  }
}

// A range this process holds is refused to the other.
void ProbeExclusion(dos::Handle h, const std::string& scratch, SecondProcess& other) {
  dos::Result l = dos::LockRange(h, kRange, kRangeLength);
  if (!l.ok()) {
    other.f.failure = "cannot lock a byte range (" + DosError(l) + ")";
    return;
  }
  other.f.excluded = other.Probe({"--probe", "lock", scratch}) == kProbeYes;
  dos::UnlockRange(h, kRange, kRangeLength);
}

// Written here under the gate, read there under it.
bool ProbeWriteHereReadThere(dos::Handle h, const std::string& scratch, std::mt19937_64& rng,
                             SecondProcess& other) {
  std::string token = NewToken(rng);
  if (LockGateWaiting(h) && dos::WriteAt(h, kForward, token.data(), kTokenLength).ok() &&
      dos::UnlockRange(h, kGate, 1).ok())
    return other.Probe({"--probe", "read", scratch, token}) == kProbeYes;
  other.f.failure = "cannot write the scratch file under a lock";
  return false;
}

// Read here first (so this station has the page cached), written there,
// read here again under the gate.
bool ProbeWriteThereReadHere(dos::Handle h, const std::string& scratch, std::mt19937_64& rng,
                             SecondProcess& other) {
  char got[kTokenLength] = {};
  dos::ReadAt(h, kBackward, got, kTokenLength);
  std::string token = NewToken(rng);
  if (other.Probe({"--probe", "write", scratch, token}) == kProbeYes && LockGateWaiting(h)) {
    dos::Result r = dos::ReadAt(h, kBackward, got, kTokenLength);
    dos::UnlockRange(h, kGate, 1);
    return r.ok() && std::memcmp(got, token.data(), kTokenLength) == 0;
  }
  if (other.f.failure.empty()) other.f.failure = "the second process could not write under a lock";
  return false;
}

// Two processes on this station: this one and a copy of itself.
Findings TwoProcesses(const std::string& dir, std::mt19937_64& rng) {
  Findings f;
  const std::string scratch = CreateScratchFile(dir, rng, f.failure);
  if (scratch.empty()) return f;
  bool forwardSeen = false, backwardSeen = false;
  dos::Result open = dos::Open(scratch, dos::kAccessReadWrite | dos::kShareDenyNone);
  if (!open.ok()) f.failure = "cannot open the scratch file (" + DosError(open) + ")";
  auto h = static_cast<dos::Handle>(open.value);
  SecondProcess other{dos::ProgramPath(), f};
  if (f.failure.empty()) FillScratchFile(h, dir, f);
  if (f.failure.empty()) ProbeExclusion(h, scratch, other);
  if (f.failure.empty()) forwardSeen = ProbeWriteHereReadThere(h, scratch, rng, other);
  if (f.failure.empty()) backwardSeen = ProbeWriteThereReadHere(h, scratch, rng, other);
  f.seen = forwardSeen && backwardSeen;
  if (open.ok()) dos::Close(h);
  dos::Result gone = dos::Delete(scratch);
  if (!gone.ok())
    std::fprintf(stderr, "sharecheck: cannot remove the scratch file %s (%s)\n", scratch.c_str(),
                 DosError(gone).c_str());
  return f;
}

// ---- Two stations (sharecheck --pair DIR on each) ---------------------------------
//
// The first station to come creates the pair file; the second opens it. They
// talk through it under the gate: a state byte, each side's token and each
// side's verdicts. The first holds the test range while the second tries it.

constexpr char kPairFile[] = "SHCKPAIR.TMP";
constexpr int64_t kPairState = 200;     // 'A' first ready, 'B' second done, 'C' first done, 'D' end
constexpr int64_t kFirstVerdict = 300;  // 'Y'/'N': the second's token seen by the first
constexpr int64_t kSecondVerdicts = 400;  // 'Y'/'N' twice: range refused, first's token seen
constexpr int kPollMs = 200;

// Waits until the state byte is one of `wanted` and returns it with the gate
// held; 0 when the time runs out (or the file cannot be read).
char AwaitState(dos::Handle h, const char* wanted, int seconds) {
  for (int waited = 0; waited <= seconds * 1000; waited += kPollMs) {
    if (LockGateWaiting(h)) {
      char state = 0;
      dos::Result r = dos::ReadAt(h, kPairState, &state, 1);
      if (r.ok() && state != 0 && std::strchr(wanted, state) != nullptr) return state;
      dos::UnlockRange(h, kGate, 1);
    }
    dos::WaitMilliseconds(kPollMs);
  }
  return 0;
}

bool PutAt(dos::Handle h, int64_t offset, const void* data, uint32_t count) {
  dos::Result r = dos::WriteAt(h, offset, data, count);
  return r.ok() && r.value == count;
}

constexpr char kYes = 'Y', kNo = 'N';

// What one station of the pair saw of the other's writes.
struct Sightings {
  bool forward = false;   // the first's token, read by the second
  bool backward = false;  // the second's token, read by the first
};

// Opens the pair file, creating it when this station comes first. The
// first station holds the file alone for the moment it takes to create it;
// the second waits that moment out.
bool OpenPairFile(const std::string& file, bool& first, dos::Handle& h, std::string& failure) {
  dos::Result made = dos::CreateNew(file);
  // A sharing violation on a create that did not find the file means this
  // station made it and the other one opened it in the same moment.
  first = made.ok() || made.error == dos::kErrSharingViolation;
  if (made.ok()) {
    dos::Close(static_cast<dos::Handle>(made.value));
  } else if (!first && made.error != dos::kErrFileExists) {
    failure = "cannot create " + file + " (" + DosError(made) + ")";
    return false;
  }
  dos::Result open;
  for (int tries = 0; tries < 50; ++tries) {
    open = dos::Open(file, dos::kAccessReadWrite | dos::kShareDenyNone);
    if (open.ok() || open.error != dos::kErrSharingViolation) break;
    dos::WaitMilliseconds(kPollMs / 4);
  }
  if (!open.ok()) {
    failure = "cannot open " + file + " (" + DosError(open) + ")";
    return false;
  }
  h = static_cast<dos::Handle>(open.value);
  return true;
}

// The first station: writes its token, holds the test range, waits for the
// second's verdicts and gives its own.
void PlayFirst(dos::Handle h, const std::string& file, const std::string& token, int waitSeconds,
               Findings& f, Sightings& seen) {
  std::vector<char> zeros(kScratchSize, '\0');
  char cached[kTokenLength] = {};
  const char ready = 'A', done = 'C';
  if (!PutAt(h, 0, zeros.data(), kScratchSize) ||
      !dos::ReadAt(h, kBackward, cached, kTokenLength).ok() ||
      !dos::LockRange(h, kRange, kRangeLength).ok() || !LockGateWaiting(h) ||
      !PutAt(h, kForward, token.data(), kTokenLength) || !PutAt(h, kPairState, &ready, 1) ||
      !dos::UnlockRange(h, kGate, 1).ok()) {
    f.failure = "cannot prepare " + file;
    return;
  }
  if (AwaitState(h, "B", waitSeconds) == 0) {
    f.failure =
        "the other station did not answer (run sharecheck --pair on it meanwhile; "
        "if it ran, its writes never arrived here)";
    return;
  }
  char verdicts[2] = {};
  char theirs[kTokenLength] = {};
  dos::ReadAt(h, kSecondVerdicts, verdicts, 2);
  dos::Result r = dos::ReadAt(h, kBackward, theirs, kTokenLength);
  f.excluded = verdicts[0] == kYes;
  seen.forward = verdicts[1] == kYes;
  // The second station's token must show, although this station read
  // those bytes (zeros) before.
  seen.backward = r.ok() && std::memcmp(theirs, zeros.data(), kTokenLength) != 0 &&
                  std::memcmp(theirs, cached, kTokenLength) != 0;
  PutAt(h, kFirstVerdict, seen.backward ? &kYes : &kNo, 1);
  PutAt(h, kPairState, &done, 1);
  dos::UnlockRange(h, kGate, 1);
  dos::UnlockRange(h, kRange, kRangeLength);
  if (AwaitState(h, "D", 30) != 0) dos::UnlockRange(h, kGate, 1);
}

// The second station may still have the pair file open for a moment.
void RemovePairFile(const std::string& file) {
  dos::Result gone;
  for (int i = 0; i < 50; ++i) {
    gone = dos::Delete(file);
    if (gone.ok() || gone.error == dos::kErrFileNotFound) break;
    dos::WaitMilliseconds(kPollMs);
  }
  if (!gone.ok() && gone.error != dos::kErrFileNotFound)
    std::fprintf(stderr, "sharecheck: cannot remove %s (%s)\n", file.c_str(),
                 DosError(gone).c_str());
}

// The second station, once the first is ready: tries the range, reads the
// first's token, answers with its verdicts and its own token.
void AnswerFirst(dos::Handle h, const std::string& file, const std::string& token, int waitSeconds,
                 Findings& f, Sightings& seen) {
  const char answered = 'B', end = 'D';
  dos::Result held = dos::LockRange(h, kRange, kRangeLength);
  if (held.ok()) dos::UnlockRange(h, kRange, kRangeLength);
  f.excluded = held.error == dos::kErrLockViolation;
  char theirs[kTokenLength] = {};
  dos::Result r = dos::ReadAt(h, kForward, theirs, kTokenLength);
  seen.forward =
      r.ok() && std::memcmp(theirs, std::string(kTokenLength, '\0').data(), kTokenLength) != 0;
  const char verdicts[2] = {f.excluded ? kYes : kNo, seen.forward ? kYes : kNo};
  bool written = PutAt(h, kSecondVerdicts, verdicts, 2) &&
                 PutAt(h, kBackward, token.data(), kTokenLength) &&
                 PutAt(h, kPairState, &answered, 1) && dos::Commit(h).ok();
  dos::UnlockRange(h, kGate, 1);
  if (!written) {
    f.failure = "cannot write " + file;
  } else if (AwaitState(h, "C", waitSeconds) == 0) {
    f.failure = "the first station did not finish";
  } else {
    char verdict = 0;
    dos::ReadAt(h, kFirstVerdict, &verdict, 1);
    seen.backward = verdict == kYes;
    PutAt(h, kPairState, &end, 1);
    dos::UnlockRange(h, kGate, 1);
  }
}

void PlaySecond(dos::Handle h, const std::string& file, const std::string& token, int waitSeconds,
                Findings& f, Sightings& seen) {
  char state = AwaitState(h, "ABCD", waitSeconds);
  if (state == 0) {
    f.failure = "the first station's writes never arrived here (or " + file +
                " is left from a check that stopped: remove it and start again)";
  } else if (state != 'A') {
    dos::UnlockRange(h, kGate, 1);
    f.failure = file + " is left from an earlier check: remove it and start again";
  } else {
    AnswerFirst(h, file, token, waitSeconds, f, seen);
  }
}

Findings PairOfStations(const std::string& dir, std::mt19937_64& rng, int waitSeconds) {
  Findings f;
  const std::string file = dir + "/" + kPairFile;
  bool first = false;
  dos::Handle h = -1;
  if (!OpenPairFile(file, first, h, f.failure)) return f;
  const std::string token = NewToken(rng);
  std::printf("%s station of the pair: waiting up to %d seconds for the other one\n",
              first ? "first" : "second", waitSeconds);
  std::fflush(stdout);
  Sightings seen;
  if (first) {
    PlayFirst(h, file, token, waitSeconds, f, seen);
    dos::Close(h);
    RemovePairFile(file);
  } else {
    PlaySecond(h, file, token, waitSeconds, f, seen);
    dos::Close(h);
  }
  f.seen = seen.forward && seen.backward;
  return f;
}

// Who may reach the directory: the stations' accounts share its group, and
// nobody else of the machine should read a patient's data there.
void OwnerReport(const std::string& dir, std::vector<std::string>& changes) {
  const dos::HostOwnership o = dos::DescribeOwnership(dir);
  if (!o.known) return;
  std::printf("owner: %s, group: %s, mode: %s\n", o.owner.c_str(), o.group.c_str(),
              dos::ModeText(o.mode).c_str());
  const std::string host = dos::HostPath(dir);
  if ((o.mode & 07) != 0)
    changes.push_back("Other users of this machine can reach the patient data here: chmod o-rwx " +
                      host + " (and the same for its files; rmtool check DIR names them).");
  if (!o.isOwner && !o.inGroup)
    changes.push_back("The user " + dos::UserName() + " is not in the group " + o.group +
                      " of the directory: add the stations' accounts to it (see docs/network.md).");
  if ((o.mode & 020) != 0 && (o.mode & 02000) == 0)
    changes.push_back("New files would not take the directory's group " + o.group +
                      " everywhere: chmod g+s " + host + " (see docs/network.md).");
}

int Check(const std::string& dir, bool pair, int waitSeconds) {
  if (!dos::DirectoryExists(dir)) {
    std::fprintf(stderr, "sharecheck: %s: no such directory\n", dir.c_str());
    return kExitTrouble;
  }
  std::vector<std::string> changes;
  dos::FileSystemInfo fs = dos::DescribeFileSystem(dir);
  std::printf("data directory: %s\n", dos::HostPath(dir).c_str());
  OwnerReport(dir, changes);
  if (!fs.known) {
    std::printf("file system: unknown (it could not be asked)\n");
  } else {
    std::printf("file system: %s (%s)\n", fs.type.c_str(),
                fs.network ? "a network file system" : "a local file system");
    if (!fs.mountPoint.empty())
      std::printf("mounted at: %s from %s\noptions: %s\n", fs.mountPoint.c_str(), fs.source.c_str(),
                  fs.options.c_str());
    else
      std::printf("mounted at: unknown (the mount table has no line for it)\n");
    MountAdvice(fs, changes);
    if (!fs.network && !pair)
      std::printf(
          "note: stations on this machine can share it; stations on other machines reach it "
          "only through a network share of it (see docs/network.md).\n");
  }

  std::mt19937_64 rng{std::random_device{}()};
  const Findings f = pair ? PairOfStations(dir, rng, waitSeconds) : TwoProcesses(dir, rng);
  if (!f.failure.empty()) {
    std::printf("the checks could not be made: %s\n", f.failure.c_str());
    return kExitTrouble;
  }
  const char* sides = pair ? "the two stations" : "two processes";
  auto verdict = [](bool good) { return good ? "yes" : "NO"; };
  std::printf("byte-range locks of %s exclude each other: %s\n", sides, verdict(f.excluded));
  std::printf("a write under a lock is read by %s after it takes the lock: %s\n",
              pair ? "the other station" : "another process", verdict(f.seen));
  if (!f.excluded)
    changes.push_back(
        "Locks do not exclude each other here: two stations could change a table at once and "
        "damage it. Do not share this directory until locks work (see docs/network.md).");
  if (!f.seen)
    changes.push_back(
        "A station can read stale data after taking a lock. On SMB turn oplocks off for the "
        "share; on NFS do not mount with nocto or local_lock (see docs/network.md).");
  if (!pair)
    std::printf(
        "both processes ran on this station: to test two stations, run sharecheck --pair DIR "
        "on both at once.\n");
  if (changes.empty()) {
    std::printf("nothing to change.\n");
    return kExitFine;
  }
  std::printf("what to change:\n");
  for (const std::string& c : changes) std::printf("  - %s\n", c.c_str());
  return kExitChange;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--probe") {
    if (args.size() < 3) return kProbeFailed;
    return Probe(args[1], args[2], args.size() > 3 ? args[3] : "");
  }
  for (const std::string& a : args) {
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return kExitFine;
    }
    if (a == "--version") {
      std::fputs(util::VersionLine("sharecheck").c_str(), stdout);
      return kExitFine;
    }
  }
  bool pair = false;
  int waitSeconds = 120;
  std::vector<std::string> dirs;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--pair") {
      pair = true;
    } else if (args[i] == "--wait" && i + 1 < args.size() && !args[i + 1].empty() &&
               args[i + 1].size() <= 5 &&
               args[i + 1].find_first_not_of("0123456789") == std::string::npos) {
      waitSeconds = std::stoi(args[++i]);
    } else if (!args[i].empty() && args[i][0] == '-') {
      std::fprintf(stderr, "sharecheck: unknown option %s (see sharecheck --help)\n",
                   args[i].c_str());
      return kExitTrouble;
    } else {
      dirs.push_back(args[i]);
    }
  }
  if (dirs.size() > 1) {
    std::fprintf(stderr, "sharecheck: one directory at most (see sharecheck --help)\n");
    return kExitTrouble;
  }
  return Check(dirs.empty() ? "." : dirs[0], pair, waitSeconds);
}
