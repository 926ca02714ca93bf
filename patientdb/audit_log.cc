// The run log: one line per run, appended under a byte-range lock.
#include "patientdb/audit_log.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "patientdb/file_access.h"
#include "patientdb/rmcalls.h"
#include "platform/dos/dos.h"
#include "recordmgr/status.h"
#include "util/terminal_text.h"

namespace patientdb {
namespace {

namespace dos = platform::dos;

// Every writer locks this byte, far beyond any log's end, while it appends:
// the lock is what keeps two stations' lines apart.
constexpr int64_t kAppendLockOffset = 0x7FFF0000;
// How long a writer waits for another station's append (which takes
// microseconds) before it gives up on its line.
constexpr int kLockTries = 250;
constexpr int kLockWaitMs = 20;

std::string& Trouble() {
  static std::string trouble;
  return trouble;
}

// A file name as given, quoted so that the line stays one line whatever
// the name holds.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '"') {
      static constexpr char kDigits[] = "0123456789abcdef";
      out += "\\x";
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  return out + "\"";
}

// A word of the line (user or program name): nothing that would end or
// split it.
std::string Word(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    out.push_back(c <= 0x20 || c == 0x7F || c == '"' ? '_' : ch);
  }
  return out.empty() ? "-" : out;
}

std::string ProgramName() {
  const std::string path = dos::ProgramPath();
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirectoryOfTable(std::string_view name) {
  const size_t sep = name.find_last_of("\\/:");
  return sep == std::string_view::npos ? std::string() : std::string(name.substr(0, sep + 1));
}

std::string TableOf(std::string_view name) {
  const size_t sep = name.find_last_of("\\/:");
  return std::string(sep == std::string_view::npos ? name : name.substr(sep + 1));
}

std::string Refusal(std::string_view dataDir) {
  const std::string path = AuditLogPath(dataDir);
  const dos::HostOwnership o = dos::DescribeOwnership(path);
  if (o.isLink)
    return "the run log " + path + " is a symbolic link; it is not written through a link";
  if (o.known && S_ISDIR(o.mode)) return "the run log " + path + " is a directory";
  return "";
}

std::string CannotWrite(std::string_view dataDir, uint16_t error) {
  const std::string path = AuditLogPath(dataDir);
  std::string why =
      "the run log " + path + " cannot be written: " + std::string(dos::DosErrorText(error));
  const std::string hint =
      GroupNeeded(dos::FileExists(path) ? path : (dataDir.empty() ? "." : std::string(dataDir)));
  return why + hint;
}

// Opens the log for appending, making it when it is missing; a link planted
// at its name counts as no log and is refused.
dos::Result OpenLog(std::string_view dataDir, std::string& why) {
  if (why = Refusal(dataDir); !why.empty()) return {.error = dos::kErrAccessDenied};
  const std::string path = AuditLogPath(dataDir);
  if (!dos::FileExists(path)) {
    dos::Call make;
    make.function = dos::kFnCreateNew;
    make.path = path;
    const dos::Result made = dos::DosCall(make);
    if (made.ok()) {
      dos::Close(static_cast<dos::Handle>(made.value));
    } else if (made.error != dos::kErrFileExists) {
      why = CannotWrite(dataDir, made.error);
      return made;
    }
  }
  dos::Call open;
  open.function =
      static_cast<uint16_t>(dos::kFnOpen | (dos::kAccessReadWrite | dos::kShareDenyNone));
  open.path = path;
  open.replaceLink = true;  // a link counts as no file: never followed
  // Another station that has just made the log holds it in compatibility
  // mode until it closes it again: a moment, so wait for it.
  dos::Result opened = dos::DosCall(open);
  for (int attempt = 1;
       attempt < kLockTries && !opened.ok() && opened.error == dos::kErrSharingViolation;
       ++attempt) {
    dos::WaitMilliseconds(kLockWaitMs);
    opened = dos::DosCall(open);
  }
  if (!opened.ok()) {
    why = Refusal(dataDir);
    if (why.empty()) why = CannotWrite(dataDir, opened.error);
  }
  return opened;
}

}  // namespace

std::string AuditCounts(const exchange::RunAccount& account) {
  const std::pair<const char*, int64_t> counts[] = {
      {"stored", account.LinesStored()},        {"partly-stored", account.LinesPartlyStored()},
      {"not-stored", account.LinesNotStored()}, {"skipped", account.LinesSkipped()},
      {"added", account.PatientsAdded()},       {"changed", account.PatientsChanged()},
      {"values-cut", account.ValuesCut()},      {"values-skipped", account.ValuesSkipped()},
  };
  std::string text = "lines=" + std::to_string(account.Lines());
  for (const auto& [name, count] : counts)
    if (count != 0) text += " " + std::string(name) + "=" + std::to_string(count);
  return text;
}

std::string AuditLogPath(std::string_view dataDir) {
  return std::string(dataDir) + std::string(kAuditLogName);
}

bool AuditRequired() {
  std::string value = dos::GetEnv(kAuditVariable);
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return value == "required";
}

std::string AuditLogProblem(std::string_view dataDir) {
  std::string why;
  const dos::Result opened = OpenLog(dataDir, why);
  if (opened.ok()) dos::Close(static_cast<dos::Handle>(opened.value));
  return why;
}

bool AppendAudit(std::string_view dataDir, const AuditEntry& entry, std::string& why) {
  std::string line = dos::LocalTimeStamp() + " user=" + Word(dos::UserName()) +
                     " station=" + std::to_string(rmcalls::StationNumber()) +
                     " program=" + Word(entry.program.empty() ? ProgramName() : entry.program) +
                     " action=" + Word(entry.action);
  if (!entry.table.empty()) line += " table=" + Quoted(entry.table);
  if (!entry.textFile.empty()) line += " text=" + Quoted(entry.textFile);
  if (!entry.formatFile.empty()) line += " format=" + Quoted(entry.formatFile);
  if (!entry.counts.empty()) line += " " + entry.counts;
  line += " outcome=" + Quoted(entry.outcome.empty() ? "completed" : entry.outcome) + "\n";

  const dos::Result opened = OpenLog(dataDir, why);
  if (!opened.ok()) return false;
  const auto h = static_cast<dos::Handle>(opened.value);
  dos::Result locked;
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    locked = dos::LockRange(h, kAppendLockOffset, 1);
    if (locked.ok() || locked.error != dos::kErrLockViolation) break;
    dos::WaitMilliseconds(kLockWaitMs);
  }
  bool written = false;
  if (!locked.ok()) {
    why = "the run log " + AuditLogPath(dataDir) + " stayed locked by another station";
  } else {
    const dos::Result end = dos::Seek(h, 0, dos::kSeekEnd);
    const dos::Result wrote =
        end.ok() ? dos::Write(h, line.data(), static_cast<uint32_t>(line.size())) : end;
    written = wrote.ok() && wrote.value == static_cast<int64_t>(line.size());
    if (!written)
      why = wrote.ok() ? "the disk of the run log " + AuditLogPath(dataDir) + " is full"
                       : CannotWrite(dataDir, wrote.error);
    dos::UnlockRange(h, kAppendLockOffset, 1);
  }
  dos::Close(h);
  return written;
}

void AuditTableRun(std::string_view name, std::string_view action) {
  AuditEntry entry;
  entry.action = std::string(action);
  entry.table = TableOf(name);
  if (!recordmgr::rmOk)
    entry.outcome =
        "failed: record manager code " + std::to_string(recordmgr::rmError) +
        (recordmgr::rmDosError != 0 ? ", DOS error " + std::to_string(recordmgr::rmDosError)
                                    : std::string());
  // The log's own calls must not leave a status behind for the caller.
  const recordmgr::StatusKeeper status;
  std::string why;
  Trouble() = AppendAudit(DirectoryOfTable(name), entry, why) ? std::string() : why;
}

std::string TableAuditProblem(std::string_view name) {
  return AuditLogProblem(DirectoryOfTable(name));
}

std::string AuditTrouble() {
  return Trouble();
}

namespace {

constexpr char kLogHelp[] =
    "usage: rmtool log DIR [--since DATE]\n"
    "\n"
    "Shows the run log QELAUDIT.LOG of the data directory DIR: one line per\n"
    "import, export, preview, undo, rebuild and restructure, with its time,\n"
    "user, station, program and action, the text and format file as given,\n"
    "the counts of the run and its outcome. With --since, only the lines\n"
    "from DATE on (2027-01-03, or a time as the lines write it).\n"
    "Exit 0 when the log was read (an empty or missing log says so), 1 when\n"
    "it cannot be read, 2 for bad use.\n";
constexpr char kLogUsage[] = "usage: rmtool log DIR [--since DATE] (see rmtool log --help)\n";

// The directory and the --since value; false for a bad use.
bool ReadLogArguments(const std::vector<std::string_view>& args, std::string_view& dir,
                      std::string_view& since) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--since" && i + 1 < args.size()) {
      since = args[++i];
    } else if (args[i].starts_with("--since=")) {
      since = args[i].substr(8);
    } else if (args[i].starts_with("-") || !dir.empty()) {
      return false;
    } else {
      dir = args[i];
    }
  }
  const bool sinceIsDate = since.size() >= 10 && std::isdigit(static_cast<unsigned char>(since[0]));
  return !dir.empty() && (since.empty() || sinceIsDate);
}

// The whole log into text; the DOS error of a read that failed, else 0.
uint16_t ReadWholeLog(dos::Handle h, std::string& text) {
  char buffer[16384];
  for (;;) {
    const dos::Result got = dos::Read(h, buffer, sizeof buffer);
    if (!got.ok()) return got.error;
    if (got.value == 0) return 0;
    text.append(buffer, static_cast<size_t>(got.value));
  }
}

// Each line of the log from since on (the lines begin with their time, so
// text order is time order).
void PrintLinesSince(std::string_view text, std::string_view since, std::FILE* out) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    if (since.empty() || line.substr(0, since.size()) >= since)
      util::WriteShownUtf8(out, std::string(line) + "\n");
    pos = end + 1;
  }
}

}  // namespace

int AuditLogCommand(const std::vector<std::string_view>& args, std::FILE* out, std::FILE* err) {
  for (const std::string_view arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::fputs(kLogHelp, out);
      return 0;
    }
  }
  std::string_view dir;
  std::string_view since;
  if (!ReadLogArguments(args, dir, since)) {
    std::fputs(kLogUsage, err);
    return 2;
  }
  std::string prefix(dir);
  if (prefix.back() != '/' && prefix.back() != '\\' && prefix.back() != ':')
    prefix.push_back(dos::IsDosPath(prefix) ? '\\' : '/');
  const std::string path = AuditLogPath(prefix);
  if (const std::string refused = Refusal(prefix); !refused.empty()) {
    util::WriteShownUtf8(err, "rmtool log: " + refused + "\n");
    return 1;
  }
  const dos::Result opened = dos::Open(path, dos::kAccessRead | dos::kShareDenyNone);
  if (!opened.ok() && opened.error == dos::kErrFileNotFound) {
    util::WriteShownUtf8(out, path + ": no run has been logged yet\n");
    return 0;
  }
  std::string text;
  uint16_t error = opened.ok() ? 0 : opened.error;
  if (opened.ok()) {
    const auto h = static_cast<dos::Handle>(opened.value);
    error = ReadWholeLog(h, text);
    dos::Close(h);
  }
  if (error != 0) {
    // A log cut short by a read error is not shown as if it were whole.
    util::WriteShownUtf8(err, "rmtool log: " + path + " cannot be read: " +
                                  std::string(dos::DosErrorText(error)) + GroupNeeded(path) + "\n");
    return 1;
  }
  PrintLinesSince(text, since, out);
  return 0;
}

}  // namespace patientdb
