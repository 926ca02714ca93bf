// The DOS batch files that run the installed package: the loop file
// VESTRA.BAT in the target directory, which starts the tracking program again
// and again and acts on its exit code (backup, restore, the data exchanger),
// and the two starters C:\VESTRA.BAT and Conv.bat that change to the target
// directory and start the loop.
//
// The files are read by DOS on the machine that runs the package, so every
// path written into them is a DOS path. Lines end in CR LF; there is no
// end-of-file character.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// The network types of the install dialog; the position is the /n- switch
// the tracking program and the exchanger are started with.
inline constexpr std::array<std::string_view, 8> kNetworkNames = {
    "No Network / Single User",
    "Novell Netware",
    "MS Generic (Share)",
    "3Com / PC-NET / MS-NET / PC LAN / Lantastic",
    "CBIS Network",
    "PCMOS 386",
    "Banyan Vines",
    "Alloy NTNX",
};

// Position of the name in kNetworkNames (exact match, the last one wins); 0
// when it is none of them.
int NetworkIndex(std::string_view networkName);

// Looks for a file in the current directory, then in the directory of the
// running program, then in each entry of the PATH variable (entries split at
// ";", empty ones skipped). `path` gets the bare name for the current
// directory, else the directory (as a DOS path when it lies under a mapped
// drive), a backslash unless it ends in one, and the name.
bool FindOnPath(std::string_view fileName, std::string& path);

// Where FindOnPath looks besides the current directory.
struct SearchPlaces {
  std::string programDir;  // host directory of the running program; empty to skip
  std::string path;        // the PATH variable
  // The running program's directory and the PATH of the environment.
  static SearchPlaces OfProcess();
};
bool FindOnPath(std::string_view fileName, std::string& path, const SearchPlaces& places);

// The form of a found file's path that DOS can use: DOS paths and bare names
// unchanged, host paths translated through the drive map. Empty when the
// file lies under no mapped drive.
std::string DosFormOf(std::string_view path);

// Paths of the DOS utilities the loop file calls, as they will stand in it;
// empty for one that was not found.
struct DosUtilities {
  std::string restore;
  std::string backup;
};
// Finds RESTORE.EXE or else RESTORE.COM, and BACKUP.EXE or else BACKUP.COM,
// with FindOnPath; only paths DOS can reach count.
DosUtilities FindDosUtilities(const SearchPlaces& places = SearchPlaces::OfProcess());

// The three files' lines, without line ends. `installDir` has no trailing
// backslash, `installDirSlash` has one (or ends in ":").
std::vector<std::string> LoopFileLines(std::string_view installDirSlash, int networkIndex,
                                       const DosUtilities& utilities);
std::vector<std::string> RootStarterLines(std::string_view installDir);
std::vector<std::string> ConvBatLines(std::string_view installDir);

inline constexpr std::string_view kRootStarterPath = "C:\\VESTRA.BAT";
inline constexpr std::string_view kConvBatName = "Conv.bat";
// installDir + "\VESTRA.BAT".
std::string LoopFilePath(std::string_view installDir);

// True when the loop file for this target would be C:\VESTRA.BAT itself (the
// root of drive C:, with or without the backslash, or any name that resolves
// there now): the root starter would then call itself. The install dialog
// refuses such a target with the box below.
bool TargetIsRootOfC(std::string_view installDir);
inline constexpr std::string_view kRootTargetTitle = "INVALID DIRECTORY";
inline constexpr std::array<std::string_view, 3> kRootTargetLines = {
    "VESTRA 1.0 cannot be installed in",
    "the root directory of drive C:.",
    "Please enter a directory such as C:\\VESTRA.",
};

// Which files were written completely.
struct BatchFilesWritten {
  bool loopFile = false;
  bool rootStarter = false;
  bool convBat = false;
};

// Writes the loop file, the root starter and Conv.bat (in the current
// directory, which must be the installer's own), in that order; a file that
// cannot be written does not stop the next. A target that is the root of C:
// never gets a root starter, so it cannot overwrite the loop file.
BatchFilesWritten WriteBatchFiles(std::string_view installDir, std::string_view installDirSlash,
                                  std::string_view networkName,
                                  const SearchPlaces& places = SearchPlaces::OfProcess());

}  // namespace installer
