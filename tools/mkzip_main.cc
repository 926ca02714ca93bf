// mkzip: packs the contents of a directory into a ZIP archive of stored
// (uncompressed) entries, the form every extractor reads, the installer's
// own included. Used to make the package archive VESTRA.ZIP.
//
//   mkzip ARCHIVE DIR
//
// Every file and directory below DIR goes in, in name order, a directory's
// entry (its name ending in "/") before its contents, each with its DOS date
// and time and its Unix permissions (so that an extractor can make the
// programs executable again). Exit codes: 0 written, 1 DIR is not a
// directory, or a file could not be read or written or does not fit the
// format (4 GiB, 65535 entries), 2 bad command line.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "util/program_info.h"

namespace {

namespace dos = platform::dos;

constexpr uint16_t kVersion = 10;  // 1.0: stored entries and directories
// Version made by: the system in the high byte, 3 for Unix, which says that
// the high word of the external attributes holds the Unix mode.
constexpr uint16_t kMadeBy = 3 << 8 | kVersion;

constexpr char kHelp[] =
    "Usage: mkzip ARCHIVE DIR\n"
    "\n"
    "Writes ARCHIVE, a ZIP archive of stored (uncompressed) entries holding every\n"
    "file and directory below DIR, in name order, each with its DOS date and\n"
    "time and its Unix permissions. Used by scripts/package.sh for VESTRA.ZIP.\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Exit codes: 0 written; 1 DIR is not a directory, or a file could not be\n"
    "read or written or does not fit the format (4 GiB, 65535 entries); 2 bad\n"
    "command line.\n";
constexpr uint32_t kMaxSize = 0xFFFFFFFF;
constexpr size_t kMaxEntries = 0xFFFF;

uint32_t Crc32(const std::string& data) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char ch : data) crc = table[(crc ^ ch) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFF;
}

void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

struct Entry {
  std::string name;  // inside the archive, "/" between parts, "/" at the end of a directory
  std::string hostPath;
  bool directory = false;
  uint16_t time = 0, date = 0;
  uint32_t mode = 0;  // Unix mode (type and permissions), 0 when unknown
};

// Lists `dir` (host path) into `entries` under the archive prefix, sorted.
bool Walk(const std::string& dir, const std::string& prefix, std::vector<Entry>& entries) {
  dos::FindData data;
  std::vector<Entry> here;
  dos::Result r = dos::FindFirst(dir + "/*.*", dos::kAttrAnyFile & ~dos::kAttrVolume, data);
  while (r.ok()) {
    if (data.name != "." && data.name != "..") {
      Entry e;
      e.directory = (data.attributes & dos::kAttrDirectory) != 0;
      e.name = prefix + data.name + (e.directory ? "/" : "");
      e.hostPath = dir + "/" + data.name;
      e.time = data.time;
      e.date = data.date;
      const dos::Result mode = dos::HostMode(e.hostPath);
      if (mode.ok()) e.mode = static_cast<uint32_t>(mode.value) & 0xFFFF;
      here.push_back(std::move(e));
    }
    r = dos::FindNext(data);
  }
  if (r.error != dos::kErrNoMoreFiles) {
    std::fprintf(stderr, "mkzip: cannot list %s\n", dir.c_str());
    return false;
  }
  std::sort(here.begin(), here.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  for (Entry& e : here) {
    const bool directory = e.directory;
    const std::string host = e.hostPath;
    const std::string name = e.name;
    entries.push_back(std::move(e));
    if (directory && !Walk(host, name, entries)) return false;
  }
  return true;
}

bool ReadWhole(const std::string& path, std::string& contents) {
  const dos::Result opened = dos::Open(path, dos::kAccessRead | dos::kShareDenyWrite);
  if (!opened.ok()) return false;
  const auto handle = static_cast<dos::Handle>(opened.value);
  std::vector<char> buffer(65536);
  bool ok = true;
  for (;;) {
    const dos::Result r = dos::Read(handle, buffer.data(), static_cast<uint32_t>(buffer.size()));
    if (!r.ok()) {
      ok = false;
      break;
    }
    if (r.value == 0) break;
    contents.append(buffer.data(), static_cast<size_t>(r.value));
    if (contents.size() > kMaxSize) {
      ok = false;
      break;
    }
  }
  dos::Close(handle);
  return ok;
}

class ArchiveWriter {
 public:
  bool Open(const std::string& path) {
    const dos::Result created = dos::Create(path);
    if (!created.ok()) return false;
    handle_ = static_cast<dos::Handle>(created.value);
    return true;
  }
  bool Add(const Entry& e, const std::string& data) {
    const uint32_t crc = e.directory ? 0 : Crc32(data);
    const auto size = static_cast<uint32_t>(data.size());
    const uint32_t offset = offset_;
    std::string local;
    Put32(local, 0x04034B50);
    Put16(local, kVersion);
    Put16(local, 0);  // flags
    Put16(local, 0);  // stored
    Put16(local, e.time);
    Put16(local, e.date);
    Put32(local, crc);
    Put32(local, size);
    Put32(local, size);
    Put16(local, static_cast<uint32_t>(e.name.size()));
    Put16(local, 0);  // no extra field
    local += e.name;
    if (!Out(local) || !Out(data)) return false;

    Put32(central_, 0x02014B50);
    Put16(central_, kMadeBy);
    Put16(central_, kVersion);
    Put16(central_, 0);
    Put16(central_, 0);
    Put16(central_, e.time);
    Put16(central_, e.date);
    Put32(central_, crc);
    Put32(central_, size);
    Put32(central_, size);
    Put16(central_, static_cast<uint32_t>(e.name.size()));
    Put16(central_, 0);  // extra
    Put16(central_, 0);  // comment
    Put16(central_, 0);  // disk
    Put16(central_, 0);  // internal attributes
    Put32(central_, e.mode << 16 | (e.directory ? dos::kAttrDirectory : dos::kAttrArchive));
    Put32(central_, offset);
    central_ += e.name;
    ++count_;
    return true;
  }
  bool Finish() {
    const uint32_t centralOffset = offset_;
    std::string end;
    Put32(end, 0x06054B50);
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, count_);
    Put16(end, count_);
    Put32(end, static_cast<uint32_t>(central_.size()));
    Put32(end, centralOffset);
    Put16(end, 0);  // no comment
    const bool ok = Out(central_) && Out(end);
    const bool closed = dos::Close(handle_).ok();
    handle_ = dos::kNoHandle;
    return closed && ok;
  }
  void Abandon() {
    if (handle_ != dos::kNoHandle) dos::Close(handle_);
    handle_ = dos::kNoHandle;
  }

 private:
  bool Out(const std::string& bytes) {
    if (uint64_t{offset_} + bytes.size() > kMaxSize) return false;
    size_t done = 0;
    while (done < bytes.size()) {
      const auto chunk = static_cast<uint32_t>(std::min<size_t>(bytes.size() - done, 1u << 20));
      const dos::Result r = dos::Write(handle_, bytes.data() + done, chunk);
      if (!r.ok() || r.value != chunk) return false;
      done += chunk;
    }
    offset_ += static_cast<uint32_t>(bytes.size());
    return true;
  }

  dos::Handle handle_ = dos::kNoHandle;
  uint32_t offset_ = 0;
  uint32_t count_ = 0;
  std::string central_;
};

}  // namespace

int main(int argc, char** argv) {
  dos::SetArguments(argc, argv);
  std::vector<std::string> operands;
  if (int code = 0; !util::ReadOperands(argc, argv, "mkzip", kHelp, 2, "give ARCHIVE and DIR", operands, code)) {
    return code;
  }
  const std::string archive = operands[0];
  std::string dir = operands[1];
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (!dos::DirectoryExists(dir)) {
    std::fprintf(stderr, "mkzip: %s is not a directory\n", dir.c_str());
    return 1;
  }
  std::vector<Entry> entries;
  if (!Walk(dir, "", entries)) return 1;
  if (entries.size() > kMaxEntries) {
    std::fputs("mkzip: too many entries\n", stderr);
    return 1;
  }
  ArchiveWriter writer;
  if (!writer.Open(archive)) {
    std::fprintf(stderr, "mkzip: cannot create %s\n", archive.c_str());
    return 1;
  }
  // A half-written archive must not pass for a package.
  auto fail = [&](const char* what, const std::string& name) {
    writer.Abandon();
    dos::Delete(archive);
    std::fprintf(stderr, "mkzip: cannot %s %s\n", what, name.c_str());
    return 1;
  };
  for (const Entry& e : entries) {
    std::string data;
    if (!e.directory && !ReadWhole(e.hostPath, data)) return fail("read", e.hostPath);
    if (!writer.Add(e, data)) return fail("write", archive);
  }
  if (!writer.Finish()) {
    dos::Delete(archive);
    std::fprintf(stderr, "mkzip: cannot write %s\n", archive.c_str());
    return 1;
  }
  return 0;
}
