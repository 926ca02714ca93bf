// sharecheck: tells an administrator whether a data directory is fit to be
// shared by several stations. It reports the file system the directory lies
// on and how it is mounted, then tests, with a scratch file of its own that
// it removes afterwards, whether byte-range locks taken by two processes
// exclude each other there, and whether a write made under a lock by one
// process is read back by the other once it takes the lock. It prints what
// it found and what to change; it opens no table.
//
//   sharecheck [DIR]
//
// Exit codes: 0 nothing to change, 1 something to change, 2 bad use or the
// checks could not be made (no such directory, no scratch file).
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/dos/dos.h"

namespace {

namespace dos = platform::dos;

constexpr int kExitFine = 0;
constexpr int kExitChange = 1;
constexpr int kExitTrouble = 2;

// The helper process's answers.
constexpr int kProbeYes = 0;
constexpr int kProbeNo = 1;
constexpr int kProbeFailed = 3;

constexpr char kVersion[] = "sharecheck 1.0";
constexpr char kUsage[] =
    "Usage: sharecheck [DIR]\n"
    "       sharecheck --help | --version\n"
    "\n"
    "Checks whether the data directory DIR (default: the current directory)\n"
    "can be shared by several stations: its file system and mount options,\n"
    "whether byte-range locks of two processes exclude each other there, and\n"
    "whether a write made under a lock by one process is read by another once\n"
    "it takes the lock. Uses a scratch file of its own in DIR, removed after;\n"
    "no table is opened or changed.\n"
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

int Check(const std::string& dir) {
  if (!dos::DirectoryExists(dir)) {
    std::fprintf(stderr, "sharecheck: %s: no such directory\n", dir.c_str());
    return kExitTrouble;
  }
  std::vector<std::string> changes;
  dos::FileSystemInfo fs = dos::DescribeFileSystem(dir);
  std::printf("data directory: %s\n", dos::HostPath(dir).c_str());
  if (!fs.known) {
    std::printf("file system: unknown (it could not be asked)\n");
  } else {
    std::printf("file system: %s (%s)\n", fs.type.c_str(),
                fs.network ? "a network file system" : "a local file system");
    if (!fs.mountPoint.empty())
      std::printf("mounted at: %s from %s\noptions: %s\n", fs.mountPoint.c_str(), fs.source.c_str(),
                  fs.options.c_str());
    MountAdvice(fs, changes);
    if (!fs.network)
      std::printf(
          "note: stations on this machine can share it; stations on other machines reach it "
          "only through a network share of it (see docs/network.md).\n");
  }

  std::mt19937_64 rng{std::random_device{}()};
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
    std::fprintf(stderr, "sharecheck: cannot create a scratch file in %s (%s)\n", dir.c_str(),
                 DosError(made).c_str());
    return kExitTrouble;
  }
  dos::Close(static_cast<dos::Handle>(made.value));
  std::string failure;
  bool excluded = false, forwardSeen = false, backwardSeen = false;
  dos::Result open = dos::Open(scratch, dos::kAccessReadWrite | dos::kShareDenyNone);
  if (!open.ok()) failure = "cannot open the scratch file (" + DosError(open) + ")";
  auto h = static_cast<dos::Handle>(open.value);
  const std::string self = dos::ProgramPath();
  auto probe = [&](const std::vector<std::string>& args) {
    dos::Result r = dos::Exec(self, args);
    if (!r.ok()) {
      failure = "cannot start a second process (" + DosError(r) + ")";
      return kProbeFailed;
    }
    if (r.value == kProbeFailed || (r.value != kProbeYes && r.value != kProbeNo))
      failure = "the second process could not use the scratch file";
    return static_cast<int>(r.value);
  };
  if (failure.empty()) {
    std::vector<char> zeros(kScratchSize, '\0');
    dos::Result w = dos::WriteAt(h, 0, zeros.data(), kScratchSize);
    if (!w.ok()) failure = "cannot write the scratch file (" + DosError(w) + ")";
  }
  // 1. A range this process holds is refused to the other.
  if (failure.empty()) {
    dos::Result l = dos::LockRange(h, kRange, kRangeLength);
    if (!l.ok())
      failure = "cannot lock a byte range (" + DosError(l) + ")";
    else {
      excluded = probe({"--probe", "lock", scratch}) == kProbeYes;
      dos::UnlockRange(h, kRange, kRangeLength);
    }
  }
  // 2. Written here under the gate, read there under it.
  if (failure.empty()) {
    std::string token = NewToken(rng);
    if (LockGateWaiting(h) && dos::WriteAt(h, kForward, token.data(), kTokenLength).ok() &&
        dos::UnlockRange(h, kGate, 1).ok())
      forwardSeen = probe({"--probe", "read", scratch, token}) == kProbeYes;
    else
      failure = "cannot write the scratch file under a lock";
  }
  // 3. Read here first (so this station has the page cached), written
  // there, read here again under the gate.
  if (failure.empty()) {
    char got[kTokenLength] = {};
    dos::ReadAt(h, kBackward, got, kTokenLength);
    std::string token = NewToken(rng);
    if (probe({"--probe", "write", scratch, token}) == kProbeYes && LockGateWaiting(h)) {
      dos::Result r = dos::ReadAt(h, kBackward, got, kTokenLength);
      backwardSeen = r.ok() && std::memcmp(got, token.data(), kTokenLength) == 0;
      dos::UnlockRange(h, kGate, 1);
    } else if (failure.empty()) {
      failure = "the second process could not write under a lock";
    }
  }
  if (open.ok()) dos::Close(h);
  dos::Result gone = dos::Delete(scratch);
  if (!gone.ok())
    std::fprintf(stderr, "sharecheck: cannot remove the scratch file %s (%s)\n", scratch.c_str(),
                 DosError(gone).c_str());

  if (!failure.empty()) {
    std::printf("the checks could not be made: %s\n", failure.c_str());
    return kExitTrouble;
  }
  auto verdict = [](bool good) { return good ? "yes" : "NO"; };
  std::printf("byte-range locks of two processes exclude each other: %s\n", verdict(excluded));
  std::printf("a write under a lock is read by another process after it takes the lock: %s\n",
              verdict(forwardSeen && backwardSeen));
  if (!excluded)
    changes.push_back(
        "Locks do not exclude each other here: two stations could change a table at once and "
        "damage it. Do not share this directory until locks work (see docs/network.md).");
  if (!forwardSeen || !backwardSeen)
    changes.push_back(
        "A station can read stale data after taking a lock. On SMB turn oplocks off for the "
        "share; on NFS do not mount with nocto or local_lock (see docs/network.md).");
  std::printf(
      "both processes ran on this station: run sharecheck on every station; what one "
      "station caches for another is not seen from here.\n");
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
      std::printf("%s\n", kVersion);
      return kExitFine;
    }
  }
  if (args.size() > 1 || (!args.empty() && !args[0].empty() && args[0][0] == '-')) {
    std::fputs(kUsage, stderr);
    return kExitTrouble;
  }
  return Check(args.empty() ? "." : args[0]);
}
