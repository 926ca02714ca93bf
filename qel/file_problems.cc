// Why a text file or format file cannot serve a run.
#include "qel/file_problems.h"

#include "platform/dos/dos.h"

namespace qel {

namespace dos = platform::dos;

namespace {

// The directory part of a name, empty when it has none.
std::string DirectoryPart(std::string_view name) {
  const size_t cut = name.find_last_of(dos::IsDosPath(name) ? "\\/:" : "/");
  if (cut == std::string_view::npos) return {};
  if (cut == 0 || name[cut] == ':') return std::string(name.substr(0, cut + 1));
  return std::string(name.substr(0, cut));
}

}  // namespace

bool IsHostPathName(std::string_view name) {
  return name.find('/') != std::string_view::npos && !dos::IsDosPath(name);
}

std::string ShownFileName(std::string_view name) {
  if (!dos::IsDosPath(name)) return std::string(name);
  uint16_t error = 0;
  const std::string host = dos::HostPath(dos::FullPath(name), &error);
  return error == 0 && !host.empty() ? host : std::string(name);
}

std::string FileErrorWords(uint16_t dosError, bool reading) {
  switch (dosError) {
    case dos::kErrFileNotFound:
      return "it does not exist";
    case dos::kErrPathNotFound:
      return "its directory does not exist";
    case dos::kErrAccessDenied:
      return reading ? "it cannot be read (access denied: check its permissions)"
                     : "it cannot be written (access denied: check its permissions)";
    case dos::kErrSharingViolation:
    case dos::kErrLockViolation:
      return "it is in use by another program";
    default:
      return "DOS error " + std::to_string(dosError) + ": " +
             std::string(dos::DosErrorText(dosError));
  }
}

std::string TextFileProblem(std::string_view name, bool import) {
  if (dos::DirectoryExists(name)) return "it is a directory, not a text file";
  if (!import) {
    const std::string dir = DirectoryPart(name);
    if (!dir.empty() && !dos::DirectoryExists(dir))
      return FileErrorWords(dos::kErrPathNotFound, false);
    return {};
  }
  const dos::Result opened = dos::Open(name, dos::kAccessRead | dos::kShareDenyNone);
  if (!opened.ok()) return FileErrorWords(opened.error, true);
  dos::Close(static_cast<dos::Handle>(opened.value));
  return {};
}

std::string FormatFileOpenProblem(std::string_view name) {
  if (dos::DirectoryExists(name)) return "it is a directory, not a format file";
  const dos::Result opened = dos::Open(name, dos::kAccessRead | dos::kShareDenyNone);
  if (!opened.ok()) return FileErrorWords(opened.error, true);
  dos::Close(static_cast<dos::Handle>(opened.value));
  return {};
}

}  // namespace qel
