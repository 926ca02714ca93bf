// The open-files check and the CONFIG.SYS repair of the installer.
#include "installer/configsys.h"

#include <array>
#include <vector>

#include "platform/dos/dos.h"
#include "util/text.h"

namespace installer {

namespace dos = platform::dos;

namespace {

constexpr char kCtrlZ = 0x1A;
constexpr std::string_view kFilesLine = "FILES = 50";
constexpr uint32_t kCopyBufferSize = 1024;

// Characters that end the first word of a CONFIG.SYS line: the control
// characters, the blank and "=". Code 0 is part of a word.
std::string WordDelimiters() {
  std::string delimiters;
  for (int c = 1; c <= 32; ++c) delimiters.push_back(static_cast<char>(c));
  delimiters.push_back('=');
  return delimiters;
}

// Closes the handle when it goes out of scope unless it was closed already.
class FileGuard {
 public:
  explicit FileGuard(dos::Handle handle) : handle_(handle) {}
  ~FileGuard() {
    if (handle_ != dos::kNoHandle) dos::Close(handle_);
  }
  FileGuard(const FileGuard&) = delete;
  FileGuard& operator=(const FileGuard&) = delete;
  dos::Handle get() const { return handle_; }
  // Closes now; true when DOS reported no error.
  bool Close() {
    const dos::Handle handle = handle_;
    handle_ = dos::kNoHandle;
    return handle == dos::kNoHandle || dos::Close(handle).ok();
  }

 private:
  dos::Handle handle_;
};

bool WriteAll(dos::Handle handle, std::string_view bytes) {
  const dos::Result r = dos::Write(handle, bytes.data(), static_cast<uint32_t>(bytes.size()));
  return r.ok() && r.value == static_cast<int64_t>(bytes.size());
}

bool ReadWholeFile(std::string_view path, std::string& contents) {
  const dos::Result opened = dos::Open(path, dos::kAccessRead);
  if (!opened.ok()) return false;
  FileGuard file(static_cast<dos::Handle>(opened.value));
  std::array<char, kCopyBufferSize> buffer;
  contents.clear();
  for (;;) {
    const dos::Result r = dos::Read(file.get(), buffer.data(), kCopyBufferSize);
    if (!r.ok()) return false;
    if (r.value == 0) break;
    contents.append(buffer.data(), static_cast<size_t>(r.value));
  }
  return file.Close();
}

// Writes the rewritten text line by line into CONFIG.SYS, created anew.
// `created` tells whether the old contents are gone.
bool WriteConfigLines(std::string_view text, bool& created) {
  const dos::Result r = dos::Create(kConfigSysPath);
  created = r.ok();
  if (!created) return false;
  FileGuard file(static_cast<dos::Handle>(r.value));
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start) + 2;  // every line ends in CR LF
    if (!WriteAll(file.get(), text.substr(start, end - start))) return false;
    start = end;
  }
  return file.Close();
}

// The copy behind CopyFileExactly; `removePartial` says whether a failed
// copy deletes what it wrote.
bool CopyFile(std::string_view from, std::string_view to, bool removePartial) {
  const dos::Result attributes = dos::GetAttributes(from);
  if (!attributes.ok()) return false;
  const dos::Result source = dos::Open(from, dos::kAccessRead);
  if (!source.ok()) return false;
  FileGuard in(static_cast<dos::Handle>(source.value));
  const dos::Result stamp = dos::GetFileDateTime(in.get());
  if (!stamp.ok()) return false;

  const dos::Result target = dos::Create(to);
  if (!target.ok()) return false;  // an earlier file of that name is left as it was
  FileGuard out(static_cast<dos::Handle>(target.value));

  const auto copied = [&] {
    std::array<char, kCopyBufferSize> buffer;
    for (;;) {
      const dos::Result r = dos::Read(in.get(), buffer.data(), kCopyBufferSize);
      if (!r.ok()) return false;
      if (r.value == 0) break;
      if (!WriteAll(out.get(), std::string_view(buffer.data(), static_cast<size_t>(r.value)))) {
        return false;
      }
    }
    // The stamp is set last: DOS would set the time of the close over it otherwise.
    if (!dos::SetFileDateTime(out.get(), static_cast<uint16_t>(stamp.value), stamp.value2).ok()) {
      return false;
    }
    if (!out.Close()) return false;
    const uint8_t keep =
        static_cast<uint8_t>(attributes.value) &
        (dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem | dos::kAttrArchive);
    return dos::SetAttributes(to, keep).ok();
  }();
  if (!copied) {
    out.Close();
    if (removePartial) dos::Delete(to);
  }
  return copied;
}

}  // namespace

bool CheckFileHandles() {
  std::vector<dos::Handle> opened;
  opened.reserve(kNeededOpenFiles);
  for (int i = 0; i < kNeededOpenFiles; ++i) {
    const dos::Result r = dos::Open("NUL", dos::kAccessRead);
    if (!r.ok()) break;
    opened.push_back(static_cast<dos::Handle>(r.value));
  }
  const bool enough = static_cast<int>(opened.size()) == kNeededOpenFiles;
  for (const dos::Handle handle : opened) dos::Close(handle);
  return enough;
}

std::string RewriteConfigText(std::string_view original) {
  const size_t stop = original.find(kCtrlZ);
  if (stop != std::string_view::npos) original = original.substr(0, stop);
  const std::string delimiters = WordDelimiters();

  std::string result;
  size_t pos = 0;
  while (pos < original.size()) {
    size_t end = original.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = original.size();
    std::string_view line = original.substr(pos, end - pos);
    if (line.size() > kMaxConfigLine) line = line.substr(0, kMaxConfigLine);
    // A line ends in CR LF, or in a CR or LF alone.
    pos = end;
    if (pos < original.size() && original[pos] == '\r') ++pos;
    if (pos < original.size() && original[pos] == '\n') ++pos;

    if (util::UpperText(util::ExtractWord(1, line, delimiters)) == "FILES") {
      result += kFilesLine;
    } else {
      result += line;
    }
    result += "\r\n";
  }
  return result;
}

bool CopyFileExactly(std::string_view from, std::string_view to) {
  return CopyFile(from, to, true);
}

bool RewriteConfigSys() {
  if (!CopyFileExactly(kConfigSysPath, kConfigBackupPath)) return false;
  // The whole backup is read before CONFIG.SYS is touched, so a read error
  // leaves CONFIG.SYS as it was.
  std::string original;
  if (!ReadWholeFile(kConfigBackupPath, original)) return false;
  bool created = false;
  if (WriteConfigLines(RewriteConfigText(original), created)) return true;
  // A half-written CONFIG.SYS could leave the machine unable to start
  // properly; the backup is complete, so put the old file back. Should even
  // that fail, what was copied stays: the backup remains for the user.
  if (created) CopyFile(kConfigBackupPath, kConfigSysPath, false);
  return false;
}

bool CreateConfigSys() {
  const dos::Result created = dos::Create(kConfigSysPath);
  if (!created.ok()) return false;
  FileGuard file(static_cast<dos::Handle>(created.value));
  if (WriteAll(file.get(), "Files=50\r\nBuffers=50\r\n") && file.Close()) return true;
  file.Close();
  dos::Delete(kConfigSysPath);
  return false;
}

int AskReboot(ConfigFixScreens& screens, std::string_view title) {
  screens.MessageBox("You must restart  your computer for changes",
                     "to take effect.   Remove Diskette  and  run",
                     "install again after REBOOTING your machine.", title);
  return kExitConfigChanged;
}

int OfferConfigFix(ConfigFixScreens& screens) {
  screens.MessageBox("VESTRA 1.0 Requires at least 40 Files", "in your CONFIG.SYS file to run.   ",
                     "There are currently not enough available.", "PROBLEM");
  if (!screens.AskYesNo("Would you like to have INSTALL add", "more files to your CONFIG.SYS ?",
                        "")) {
    screens.MessageBox("Cannot install VESTRA 1.0", "until CONFIG.SYS has been changed",
                       "to have FILES=40", "INSTALL FAILED");
    return kExitTooFewFiles;
  }
  if (dos::FileExists(kConfigSysPath)) {
    if (RewriteConfigSys()) return AskReboot(screens, "CONFIG.SYS Modified");
    screens.MessageBox("Could not modify", "CONFIG.SYS", "VESTRA 1.0 Install Failed", "FAILED");
    return kExitTooFewFiles;
  }
  if (CreateConfigSys()) return AskReboot(screens, "New CONFIG.SYS Created");
  screens.MessageBox("Could not Create a New CONFIG.SYS", "VESTRA 1.0 Installation Failed", "",
                     "INSTALL FAILED");
  return kExitTooFewFiles;
}

}  // namespace installer
