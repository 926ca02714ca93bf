// The batch files written at the end of an install.
#include "installer/batchfiles.h"

#include <filesystem>

#include "platform/dos/dos.h"
#include "util/text.h"

namespace installer {

namespace dos = platform::dos;

namespace {

constexpr std::string_view kArguments = " %1 %2 %3 %4 %5 %6 %7 %8 %9 ";
constexpr std::string_view kProductName = "VESTRA 1.0";
constexpr std::string_view kReturnLine = "ECHO Press Any Key to Return to ";

bool IsHostPath(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

// Directory and name joined with the separator of the directory's kind.
std::string JoinPath(std::string_view directory, std::string_view name) {
  const char separator = IsHostPath(directory) ? '/' : '\\';
  std::string path(directory);
  if (path.empty() || path.back() != separator) path.push_back(separator);
  path += name;
  return path;
}

char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

// The host file a name stands for now, folded so that two names of one file
// compare equal; empty when the name reaches no mapped drive. The DOS layer
// matches names regardless of case, so the comparison ignores case too.
std::string HostFileOf(std::string_view path) {
  uint16_t error = dos::kErrNone;
  std::string host =
      dos::HostPath(IsHostPath(path) ? std::string(path) : dos::FullPath(path), &error);
  if (error != dos::kErrNone || host.empty()) return {};
  return std::filesystem::path(host).lexically_normal().string();
}

bool SameFile(std::string_view a, std::string_view b) {
  const std::string hostA = HostFileOf(a);
  return !hostA.empty() && SameTextIgnoringCase(hostA, HostFileOf(b));
}

bool WriteTextFile(std::string_view path, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  const dos::Result created = dos::Create(path);
  if (!created.ok()) return false;
  const auto handle = static_cast<dos::Handle>(created.value);
  const dos::Result written = dos::Write(handle, text.data(), static_cast<uint32_t>(text.size()));
  const bool closed = dos::Close(handle).ok();
  return written.ok() && written.value == static_cast<int64_t>(text.size()) && closed;
}

// The first of the names that DOS can reach, in its DOS form; empty when none.
std::string FindForDos(std::initializer_list<std::string_view> names, const SearchPlaces& places) {
  for (const std::string_view name : names) {
    std::string path;
    if (!FindOnPath(name, path, places)) continue;
    std::string dosPath = DosFormOf(path);
    if (!dosPath.empty()) return dosPath;
  }
  return {};
}

void AddRestoreSection(std::vector<std::string>& lines, char drive, std::string_view restore,
                       std::string_view installDirSlash) {
  lines.push_back(std::string(":dorest") + drive);
  if (restore.empty()) {
    lines.push_back("echo Cannot Find DOS Restore Utility!");
  } else {
    lines.push_back(std::string(restore) + ' ' + drive + ": " + std::string(installDirSlash) +
                    "*.*");
  }
  lines.push_back("Pause");
  lines.push_back(std::string(kReturnLine) + std::string(kProductName));
  lines.push_back("PAUSE >>NUL");
  lines.push_back("goto top");
}

void AddBackupSection(std::vector<std::string>& lines, char drive, std::string_view backup,
                      std::string_view installDirSlash) {
  lines.push_back(std::string(":doback") + drive);
  if (backup.empty()) {
    lines.push_back("echo Cannot Find DOS Backup Utility!");
  } else {
    lines.push_back(std::string(backup) + ' ' + std::string(installDirSlash) + "*.*  " + drive +
                    ':');
  }
  lines.push_back(std::string(kReturnLine) + std::string(kProductName));
  lines.push_back("PAUSE >>NUL");
  lines.push_back("goto top");
}

// A target typed as a host path is written into the files as its DOS path.
std::string DosTarget(std::string_view directory) {
  if (!IsHostPath(directory)) return std::string(directory);
  std::string dosPath = dos::DosPathOf(dos::HostPath(directory));
  return dosPath.empty() ? std::string(directory) : dosPath;
}

}  // namespace

int NetworkIndex(std::string_view networkName) {
  int index = 0;
  for (size_t i = 0; i < kNetworkNames.size(); ++i) {
    if (kNetworkNames[i] == networkName) index = static_cast<int>(i);
  }
  return index;
}

SearchPlaces SearchPlaces::OfProcess() {
  SearchPlaces places;
  if (dos::DosVersion().major >= 3) places.programDir = dos::ProgramDir();
  places.path = dos::GetEnv("PATH");
  return places;
}

bool FindOnPath(std::string_view fileName, std::string& path) {
  return FindOnPath(fileName, path, SearchPlaces::OfProcess());
}

bool FindOnPath(std::string_view fileName, std::string& path, const SearchPlaces& places) {
  if (fileName.empty()) return false;
  if (dos::FileExists(fileName)) {
    path = fileName;
    return true;
  }
  if (!places.programDir.empty()) {
    const std::string dosDir = dos::DosPathOf(places.programDir);
    std::string candidate = JoinPath(dosDir.empty() ? places.programDir : dosDir, fileName);
    if (dos::FileExists(candidate)) {
      path = std::move(candidate);
      return true;
    }
  }
  const std::string& searchPath = places.path;
  size_t start = 0;
  while (start <= searchPath.size()) {
    size_t end = searchPath.find(';', start);
    if (end == std::string::npos) end = searchPath.size();
    const std::string_view entry = std::string_view(searchPath).substr(start, end - start);
    if (!entry.empty()) {
      std::string candidate = JoinPath(entry, fileName);
      if (dos::FileExists(candidate)) {
        path = std::move(candidate);
        return true;
      }
    }
    start = end + 1;
  }
  return false;
}

std::string DosFormOf(std::string_view path) {
  if (!IsHostPath(path)) return std::string(path);
  return dos::DosPathOf(dos::HostPath(path));
}

DosUtilities FindDosUtilities(const SearchPlaces& places) {
  DosUtilities utilities;
  utilities.restore = FindForDos({"RESTORE.EXE", "RESTORE.COM"}, places);
  utilities.backup = FindForDos({"BACKUP.EXE", "BACKUP.COM"}, places);
  return utilities;
}

std::vector<std::string> LoopFileLines(std::string_view installDirSlash, int networkIndex,
                                       const DosUtilities& utilities) {
  const std::string switches = "/n-" + util::NumberText(networkIndex) + std::string(kArguments);
  std::vector<std::string> lines = {
      "@echo off",
      "Intro",
      "REM VESTRA 1.0 - Copyright (c) its maker. All rights reserved.",
      ":top",
      "_VESTRA " + switches,
      "if errorlevel 6 goto doERR",
      "if errorlevel 5 goto dorestB",
      "if errorlevel 4 goto dobackB",
      "if errorlevel 3 goto doqel",
      "if errorlevel 2 goto dorestA",
      "if errorlevel 1 goto dobackA",
      "goto bot",
  };
  AddRestoreSection(lines, 'A', utilities.restore, installDirSlash);
  AddRestoreSection(lines, 'B', utilities.restore, installDirSlash);
  AddBackupSection(lines, 'A', utilities.backup, installDirSlash);
  AddBackupSection(lines, 'B', utilities.backup, installDirSlash);
  lines.insert(lines.end(), {
                                ":doqel",
                                "qel " + switches,
                                "goto top",
                                ":doErr",
                                "ECHO An Unrecoverable Error Has Occured.",
                                "Pause",
                                ":bot",
                            });
  return lines;
}

std::vector<std::string> RootStarterLines(std::string_view installDir) {
  return {
      "@ECHO OFF",
      std::string(installDir.substr(0, 2)),
      "CHDIR " + std::string(installDir),
      "CALL VESTRA " + std::string(kArguments),
      "CHDIR \\",
  };
}

std::vector<std::string> ConvBatLines(std::string_view installDir) {
  return {
      "@ECHO OFF",
      std::string(installDir.substr(0, 2)),
      "CHDIR " + std::string(installDir),
      "VESTRA",
  };
}

std::string LoopFilePath(std::string_view installDir) {
  return JoinPath(installDir, "VESTRA.BAT");
}

bool TargetIsRootOfC(std::string_view installDir) {
  std::string directory = util::TrimText(installDir);
  if (!directory.empty() && directory.back() == '\\') directory.pop_back();
  if (SameTextIgnoringCase(directory, "C:") || SameTextIgnoringCase(directory, "C:\\.")) {
    return true;
  }
  return SameFile(LoopFilePath(directory), kRootStarterPath);
}

BatchFilesWritten WriteBatchFiles(std::string_view installDir, std::string_view installDirSlash,
                                  std::string_view networkName, const SearchPlaces& places) {
  const std::string dosDir = DosTarget(installDir);
  std::string dosDirSlash = DosTarget(installDirSlash);
  if (IsHostPath(installDirSlash) && dosDirSlash != installDirSlash && dosDirSlash.back() != '\\') {
    dosDirSlash.push_back('\\');
  }

  BatchFilesWritten written;
  const std::string loopFile = LoopFilePath(installDir);
  written.loopFile = WriteTextFile(
      loopFile, LoopFileLines(dosDirSlash, NetworkIndex(networkName), FindDosUtilities(places)));
  if (!SameFile(loopFile, kRootStarterPath)) {
    written.rootStarter = WriteTextFile(kRootStarterPath, RootStarterLines(dosDir));
  }
  written.convBat = WriteTextFile(kConvBatName, ConvBatLines(dosDir));
  return written;
}

}  // namespace installer
