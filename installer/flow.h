// The installer's run from start to end: the disclaimer and title screens,
// the open-files check (and the CONFIG.SYS repair when too few files may be
// open), the install dialog, the install step (the package archive unpacked
// into the target directory, then the batch files), and the exit code that
// tells the calling batch file what happened.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "installer/installer_ui.h"

namespace installer {

// Exit codes of the installer.
inline constexpr int kExitCreateFailed = 0;  // the extractor could not create an output file
// kExitConfigChanged (1) and kExitTooFewFiles (4) come from the CONFIG.SYS step.
inline constexpr int kExitInstalled = 2;
inline constexpr int kExitNotInstalled = 5;

inline constexpr std::string_view kArchiveName = "VESTRA.ZIP";
inline constexpr std::string_view kTitleText = "VESTRA 1.0 Installation";

// What one run learns; it ends up only in the batch files.
struct InstallState {
  int exitCode = 0;
  std::string installDir;       // as typed, then trimmed, without a trailing backslash
  std::string installDirSlash;  // with one
  std::string networkName;
};

// The disclaimer's lines, 80 columns at most, as the screen shows them.
const std::vector<std::string>& DisclaimerLines();

// The disclaimer screen in colour set B; waits for one key and uses it up.
void ShowDisclaimer(InstallerUi& ui);
// The title row and the shaded background in colour set A.
void DrawTitleScreen(InstallerUi& ui);

// Binds Ctrl-S to Install and F2..F8 to the ignored commands in the kit's
// entry key table, and makes the help window the help routine of entry
// screens and pick lists.
void SetUpInstallerKeys(InstallerUi& ui);

// The trimming of the typed target: blanks and control characters off both
// ends, at most 50 characters; `installDirSlash` gets a backslash unless the
// text ends in ":" or "\" (an empty text gives "\"), and one trailing
// backslash comes off `installDir`.
void PrepareTarget(InstallState& state);

// The install step, from the installer's own directory: creates the target
// directory, unpacks the archive into it with the progress window open and
// writes the batch files. Sets state.exitCode: 2 when done, 0 when an output
// file could not be created, 5 when the installer's own directory cannot be
// reached.
void InstallFiles(InstallerUi& ui, InstallState& state);

// The whole run on the display; gives the exit code.
int RunInstaller(InstallerUi& ui);

}  // namespace installer
