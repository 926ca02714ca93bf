// Database start-up: switches, the open-file check and the engine start.
#include "patientdb/startup.h"

#include "exchange/program_switches.h"

#include <algorithm>
#include <charconv>

#include "exchange/program_switches.h"
#include "patientdb/rmcalls.h"
#include "platform/dos/dos.h"
#include "recordmgr/recordmgr.h"
#include "util/console.h"
#include "util/text.h"

namespace patientdb {

namespace {

constexpr std::string_view kDefaultServiceWord = "MAVEN";
constexpr uint16_t kEmsBufferLimit = 300;

// The patient tables' page buffers on the heap. The DOS program gave them
// 50000 bytes of its 640 KB, fifteen buffers: far too few for the keys of
// thousands of patients, whose pages an import then reads and writes again
// for nearly every key it changes. On the host the setting says how many
// (15 is the DOS figure); the pool's rules are unchanged.
constexpr int32_t kDefaultHeapBuffers = 5000;
constexpr int32_t kFewestHeapBuffers = 8;

bool& Started() {
  static bool started = false;
  return started;
}

int32_t& Buffers() {
  static int32_t buffers = 0;
  return buffers;
}

bool WholeNumber(std::string_view text, int32_t& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

bool FirstIsYes(std::string_view value) {
  return !value.empty() && util::UpperChar(value[0]) == 'Y';
}

int32_t HeapBuffers() {
  int32_t n = 0;
  if (!WholeNumber(platform::dos::GetEnv(kPageBuffersVariable), n)) return kDefaultHeapBuffers;
  return std::clamp(n, kFewestHeapBuffers, recordmgr::kMaxPageBuffers);
}

}  // namespace

void WriteConsoleText(std::string_view text) {
  // The hook in force is only reachable by swapping it out and back.
  util::ConsoleHook hook = util::SetConsoleHook({});
  util::SetConsoleHook(hook);
  hook(text, false);
}

StartSettings& DatabaseSettings() {
  static StartSettings settings = DefaultStartSettings();
  return settings;
}

StartSettings DefaultStartSettings() {
  StartSettings settings;
  const std::string dir = platform::dos::ProgramDir();
  if (!dir.empty()) settings.programDir = DirectorySetting(dir);
  return settings;
}

std::string DirectorySetting(std::string_view value) {
  // The command tail puts a host path back in double quotes after its switch
  // (so that its slashes are not read as further switches); the directory is
  // what lies inside them.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  std::string dir(value);
  const bool hostPath = dir.find('/') != std::string::npos && dir.find('\\') == std::string::npos;
  if (!dir.empty() && dir.back() != ':' && dir.back() != '\\' && dir.back() != '/')
    dir.push_back(hostPath ? '/' : '\\');
  if (dir.empty()) dir = "\\";
  if (dir.size() > static_cast<size_t>(kMaxDirectory)) dir.resize(kMaxDirectory);
  return dir;
}

std::string ServiceWord() {
  const std::string word = platform::dos::GetEnv(kServiceWordVariable);
  return word.empty() ? std::string(kDefaultServiceWord) : word;
}

namespace {

// The parameter at `next` with the ones after it that DOS split off a quoted
// value holding blanks (/b-"VESTRA 1.0" comes as /b-"VESTRA and 1.0"),
// joined again with a blank; `next` moves past them.
std::string JoinQuoted(const std::vector<std::string>& params, size_t& next) {
  std::string joined = params[next++];
  auto open = [&joined] { return std::count(joined.begin(), joined.end(), '"') % 2 == 1; };
  while (open() && next < params.size()) joined += " " + params[next++];
  return joined;
}

}  // namespace

std::vector<std::string> ReadDatabaseSwitches(const std::vector<std::string>& params,
                                              StartSettings& settings) {
  std::vector<std::string> lines;
  for (size_t next = 0; next < params.size();) {
    const std::string param = JoinQuoted(params, next);
    const bool isSwitch = param.size() >= 3 && param[0] == '/' && param[2] == '-';
    const char letter = isSwitch ? util::UpperChar(param[1]) : '\0';
    // The exchanger reads its own switches.
    if (exchange::IsExchangerSwitch(letter)) continue;
    const std::string_view value = isSwitch ? std::string_view(param).substr(3) : "";
    switch (letter) {
      case 'D':
        settings.dataDir = DirectorySetting(value);
        break;
      case 'E':
        settings.programDir = DirectorySetting(value);
        break;
      case 'N': {
        int32_t type = 0;
        if (WholeNumber(value, type) && type >= 0 && type <= 8)
          settings.networkType = type;
        else
          lines.push_back("Invalid Network! " + std::string(value) + "\a");
        break;
      }
      case 'R':
        settings.settingR = FirstIsYes(value);
        break;
      case 'S':
        settings.settingS = value == ServiceWord();
        break;
      case 'U':
        settings.settingU = std::string(value.substr(0, kMaxSettingU));
        break;
      case 'W': {
        int32_t id = 0;
        settings.workstationId = WholeNumber(value, id) ? id : 0;
        break;
      }
      case 'X':
        settings.useEms = FirstIsYes(value);
        break;
      case 'Z':
        settings.settingZ = DirectorySetting(value);
        break;
      default:
        lines.push_back(param + " Not Understood\a");
        break;
    }
  }
  return lines;
}

bool EnoughFilesOpen() {
  std::vector<platform::dos::Handle> handles;
  bool enough = true;
  for (int i = 0; i < kFilesChecked; ++i) {
    const platform::dos::Result r = platform::dos::Open("NUL", platform::dos::kAccessRead);
    if (!r.ok()) {
      enough = false;
      break;
    }
    handles.push_back(static_cast<platform::dos::Handle>(r.value));
  }
  for (platform::dos::Handle h : handles) platform::dos::Close(h);
  return enough;
}

std::vector<std::string> StartFailureLines(int16_t code) {
  return {"ERROR: Cannot Initialize Database",
          code == recordmgr::kNetSetupFailed ? "Invalid Workstation ID use /W=<wsid>"
                                             : "Error # " + util::NumberText(code),
          "Program Ended"};
}

void StartDatabaseWith(const StartSettings& settings) {
  if (Started()) return;
  if (!EnoughFilesOpen()) {
    WriteConsoleText("CONFIG.SYS has fewer files than needed to run KRV 2.0.\n");
    WriteConsoleText("It should be a least " + util::NumberText(kFilesAdvised) + "\n");
    platform::dos::Exit(kFewFilesExitCode);
  }
  if (settings.workstationId != 0) rmcalls::SetStationNumber(settings.workstationId);
  const uint16_t emsLimit = settings.useEms ? kEmsBufferLimit : 0;
  // What the pool may use of the heap: the buffers' bytes and their nodes',
  // the expanded-memory buffers' nodes, and one byte, as the pool leaves the
  // reserve plus one buffer free.
  const int32_t poolBytes =
      HeapBuffers() * (recordmgr::kPageBufferBytes + recordmgr::kBufferNodeBytes) +
      emsLimit * recordmgr::kBufferNodeBytes + 1;
  const int32_t heapReserve = recordmgr::FreeHeapBytes() - poolBytes;
  Buffers() = recordmgr::StartRecordManager(static_cast<uint8_t>(settings.networkType), heapReserve,
                                            emsLimit);
  if (!recordmgr::rmOk) {
    const auto lines = StartFailureLines(recordmgr::rmError);
    util::ConsoleStop(lines[0], lines[1], lines[2], true);
  }
  Started() = true;
}

void StartDatabase() {
  if (Started()) return;
  StartSettings& settings = DatabaseSettings();
  std::vector<std::string> params;
  for (int i = 1; i <= platform::dos::ParamCount(); ++i)
    params.push_back(platform::dos::ParamStr(i));
  for (const std::string& line : ReadDatabaseSwitches(params, settings))
    WriteConsoleText(line + "\n");
  StartDatabaseWith(settings);
}

bool DatabaseStarted() {
  return Started();
}
int32_t StartedBuffers() {
  return Buffers();
}
void ResetDatabaseStart() {
  Started() = false;
}

}  // namespace patientdb
