// The open-files check that runs before the install dialog, and the repair of
// CONFIG.SYS on drive C: when DOS allows too few files: the existing file is
// backed up to C:\_Config.KRV and written again with its FILES lines set to
// 50, or a new one is created. Both fixed paths go through the DOS layer's
// drive map.
//
// The boxes and the question are screens; they reach the user through
// `ConfigFixScreens`, which the installer's flow implements with its message
// boxes and tests implement with a script.
#pragma once

#include <string>
#include <string_view>

namespace installer {

// Exit codes this step leaves for the installer to end with.
inline constexpr int kExitConfigChanged = 1;  // restart the machine and run the installer again
inline constexpr int kExitTooFewFiles = 4;    // CONFIG.SYS was not changed

// Files held open at once by the check; with the five standard handles
// these are the 40 the messages speak of.
inline constexpr int kNeededOpenFiles = 35;

inline constexpr std::string_view kConfigSysPath = "C:\\CONFIG.SYS";
inline constexpr std::string_view kConfigBackupPath = "C:\\_Config.KRV";

// Lines longer than this are cut when CONFIG.SYS is rewritten.
inline constexpr size_t kMaxConfigLine = 255;

// The questions and boxes of this step, as the installer's flow shows them.
class ConfigFixScreens {
 public:
  virtual ~ConfigFixScreens() = default;
  // An OK box with three lines under a title.
  virtual void MessageBox(std::string_view line1, std::string_view line2, std::string_view line3,
                          std::string_view title) = 0;
  // A Yes/No box with three lines and no title; true for Yes.
  virtual bool AskYesNo(std::string_view line1, std::string_view line2, std::string_view line3) = 0;
};

// True when kNeededOpenFiles files (the device NUL) can be open at once.
// Every file opened is closed again, in the order of opening.
bool CheckFileHandles();

// Explains the problem, asks, and rewrites or creates CONFIG.SYS on Yes.
// Gives the exit code: kExitConfigChanged after a change, else kExitTooFewFiles.
int OfferConfigFix(ConfigFixScreens& screens);

// CONFIG.SYS text with every line whose first word is FILES (any case)
// replaced by "FILES = 50". Reading stops at Ctrl-Z; lines are cut to
// kMaxConfigLine characters; every line comes back ending in CR LF.
std::string RewriteConfigText(std::string_view original);

// Backs CONFIG.SYS up byte for byte (date, time and attributes taken over)
// and writes it again through RewriteConfigText. True when CONFIG.SYS now
// holds the rewritten text. Should writing the new text fail part way,
// CONFIG.SYS is put back from the backup before false is returned.
bool RewriteConfigSys();

// Writes a new CONFIG.SYS of the lines "Files=50" and "Buffers=50". True on
// success; a file that could not be written completely is removed again.
bool CreateConfigSys();

// Shows the restart box under `title` and gives kExitConfigChanged.
int AskReboot(ConfigFixScreens& screens, std::string_view title);

// Copies `from` to `to` byte for byte through a 1024-byte buffer, replacing
// `to`, and gives the copy the source's date, time and attributes. A failed
// copy leaves no partial `to` behind.
bool CopyFileExactly(std::string_view from, std::string_view to);

}  // namespace installer
