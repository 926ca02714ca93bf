// Database start-up: the database switches of the command line, the check
// that enough files can be open at once, and starting the record manager
// for the chosen network kind and workstation. Runs once per program run,
// before the first patient table is opened.
//
// Setting S compares its value with the service code word. The word is a
// setting: the environment variable VESTRA_SERVICE_WORD, by default the
// word the package has always used.
//
// The number of page buffers the record manager gets on the heap is the
// setting VESTRA_PAGE_BUFFERS (8 to 10000, by default 5000: about 16 MB).
// Each buffer holds two index pages of the patient tables' keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace patientdb {

inline constexpr int kMaxDirectory = 150;
inline constexpr int kMaxSettingU = 40;
// Files the programs need open at once, and the figure the user is told.
inline constexpr int kFilesChecked = 33;
inline constexpr int kFilesAdvised = 40;
inline constexpr int kFewFilesExitCode = 12;
inline constexpr int kFatalExitCode = 100;
inline constexpr std::string_view kServiceWordVariable = "VESTRA_SERVICE_WORD";
inline constexpr std::string_view kPageBuffersVariable = "VESTRA_PAGE_BUFFERS";

struct StartSettings {
  std::string programDir;     // /E-
  std::string dataDir;        // /D-; empty = current directory
  int networkType = 0;        // /N-, 0..8
  int32_t workstationId = 0;  // /W-, 0 = none
  bool useEms = false;        // /X-
  bool settingR = false;      // /R-
  bool settingS = false;      // /S-
  std::string settingU;       // /U-
  std::string settingZ;       // /Z-
};

// The settings of this run (defaults until the switches are read).
StartSettings& DatabaseSettings();
// The defaults: the program directory is the running program's.
StartSettings DefaultStartSettings();

// The directory rule of /D-, /E- and /Z-: a separator is appended unless the
// value ends in ":" or one already; host paths (with "/" and no "\") get "/".
std::string DirectorySetting(std::string_view value);

// Applies every parameter to `settings`; returns the console lines for the
// parameters that are not understood and bad network numbers (each ending in
// a bell).
std::vector<std::string> ReadDatabaseSwitches(const std::vector<std::string>& params,
                                              StartSettings& settings);

// The code word setting S is compared with.
std::string ServiceWord();

// Opens the null device kFilesChecked times at once; false when one open
// fails. Closes all of them again.
bool EnoughFilesOpen();

// The three console lines of a failed record-manager start.
std::vector<std::string> StartFailureLines(int16_t code);

// Runs the start-up once per run: switches from the program's parameters,
// the file check (exit code 12), the record manager (exit code 100).
void StartDatabase();
// The same over given settings, without reading switches (tools).
void StartDatabaseWith(const StartSettings& settings);
bool DatabaseStarted();
// What StartRecordManager gave at the start: low word page buffers in
// memory, high word those of the expanded-memory store.
int32_t StartedBuffers();
// Forgets that the start-up ran (tests and tools that stop the engine).
void ResetDatabaseStart();

// Writes text to the console through the console hook in force.
void WriteConsoleText(std::string_view text);

}  // namespace patientdb
