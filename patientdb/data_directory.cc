// The data directory check and the causes of a table that would not open.
#include "patientdb/data_directory.h"

#include "patientdb/file_access.h"

#include "patientdb/tables.h"
#include "platform/dos/dos.h"
#include "recordmgr/recordmgr.h"
#include "util/lock_holder.h"
#include "util/text.h"

namespace patientdb {

namespace dos = platform::dos;

namespace {

// The setting without its appended separator ("C:\DATA\" is C:\DATA); a
// drive or a root keeps it.
std::string WithoutSeparator(std::string_view dataDir) {
  std::string dir(dataDir);
  if (dir.size() > 1 && (dir.back() == '\\' || dir.back() == '/') && dir[dir.size() - 2] != ':')
    dir.pop_back();
  return dir;
}

std::string DosErrorWords(int16_t dosError) {
  const std::string_view text = dos::DosErrorText(static_cast<uint16_t>(dosError));
  return "DOS error " + util::NumberText(dosError) + (text.empty() ? "" : ": " + std::string(text));
}

// The directory part of a table path, as shown.
std::string DirectoryOf(std::string_view table) {
  const size_t cut = table.find_last_of("\\/:");
  return ShownDirectory(cut == std::string_view::npos ? "" : table.substr(0, cut + 1));
}

std::string BaseName(std::string_view table) {
  const size_t cut = table.find_last_of("\\/:");
  return std::string(cut == std::string_view::npos ? table : table.substr(cut + 1));
}

bool NotWritable(int16_t dosError);

// A file the program may not open is no lock, however often it was tried.
bool InUse(int16_t code, int16_t dosError) {
  if (NotWritable(dosError)) return false;
  return code == kTooManyRetries || code == recordmgr::kTableLocked ||
         code == recordmgr::kOpenBusy || dosError == dos::kErrSharingViolation ||
         dosError == dos::kErrLockViolation;
}

bool NotWritable(int16_t dosError) {
  return dosError == dos::kErrAccessDenied || dosError == dos::kErrWriteProtect;
}

}  // namespace

DataDirectoryKind InspectDataDirectory(std::string_view dataDir) {
  if (!dataDir.empty() && !dos::DirectoryExists(WithoutSeparator(dataDir)))
    return DataDirectoryKind::kMissing;
  for (const PatientTableType& type : PatientTableTypes()) {
    if (dos::FileExists(DataFileName(std::string(dataDir) + std::string(type.name))))
      return DataDirectoryKind::kData;
  }
  return DataDirectoryKind::kNoTables;
}

std::string ShownDirectory(std::string_view dataDir) {
  if (dataDir.empty()) {
    const std::string here = dos::HostPath(".");
    return here.empty() ? "." : here;
  }
  return WithoutSeparator(dataDir);
}

std::vector<std::string> DataDirectoryProblem(std::string_view dataDir, DataDirectoryKind kind) {
  if (kind == DataDirectoryKind::kData) return {};
  const std::string dir = ShownDirectory(dataDir);
  std::string what = " holds no patient tables.";
  if (kind == DataDirectoryKind::kMissing)
    what = dos::FileExists(WithoutSeparator(dataDir)) ? " is a file, not a directory."
                                                      : " does not exist.";
  return {dir + what, "To make a data directory there, run: newpractice " + dir,
          "or name the data directory with /D-DIRECTORY."};
}

std::vector<std::string> NoFieldNamesProblem(std::string_view dataDir) {
  const std::string dir = ShownDirectory(dataDir);
  return {"The field table Fields_2 in " + dir + " holds no field names,",
          "so no format can be used with this data directory.",
          "Copy Fields_2 (.DAT, .IX, .DIA) from the practice's backup or from a",
          "directory made by newpractice, then start again."};
}

namespace {

// The group the user needs when that is why, else the usual advice.
std::string PermissionsHint(const std::string& path, std::string_view whose) {
  std::string group = GroupNeeded(path);
  if (group.empty()) return " (check " + std::string(whose) + " permissions)";
  return group;
}

}  // namespace

std::string OpenFailureAdvice(std::string_view table, OpenOutcome outcome, int16_t code,
                              int16_t dosError) {
  const std::string name = BaseName(table);
  if (code == recordmgr::kRebuildUnfinished || code == recordmgr::kFileIsLink)
    return TableStatus{code, dosError, 0, std::string(table)}.Cause();
  if (InUse(code, dosError))
    return name + " is in use " + util::HolderPhrase(table) +
           ": wait until it is done, then try again";
  if (outcome == OpenOutcome::kCreateFailed) {
    if (NotWritable(dosError))
      return name + " is missing and cannot be created: " + DirectoryOf(table) +
             " cannot be written" + PermissionsHint(DirectoryOf(table), "its");
    if (dosError == dos::kErrPathNotFound) return DirectoryOf(table) + " does not exist";
    return name + " is missing and could not be created" +
           (dosError != 0 ? ": " + DosErrorWords(dosError) : std::string());
  }
  if (NotWritable(dosError))
    return "The files of " + name + " cannot be written" +
           PermissionsHint(std::string(table) + ".DAT", "their");
  // A DOS failure other than these says nothing about the table's contents:
  // rebuilding would not help.
  if (code == recordmgr::kDosFailure && dosError != 0) return DosErrorWords(dosError);
  return RepairAdvice(table);
}

}  // namespace patientdb
