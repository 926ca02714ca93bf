// The archive walk: local headers, central directory and end record read
// from the front of the archive, each entry created in the target
// directory, decoded, dated and closed, with one progress line per entry.
#include "installer/extract.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "installer/unzip_methods.h"
#include "platform/dos/dos.h"
#include "util/terminal_text.h"

namespace installer {

namespace dos = platform::dos;

// ---- Progress sinks ----------------------------------------------------------

void StdoutProgress::Write(std::string_view text) {
  if (text.empty()) return;
  // Entry names come from the archive: control characters in them must not
  // reach a terminal, which would take them as commands.
  const std::string shown = util::ShownStored(text);
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  lineOpen_ = true;
}

void StdoutProgress::EndLine() {
  std::fputc('\n', stdout);
  lineOpen_ = false;
}

namespace {

ProgressSink* currentProgress = nullptr;

ProgressSink& StandardOutput() {
  static StdoutProgress sink;
  return sink;
}

}  // namespace

ProgressSink& CurrentProgress() {
  return currentProgress != nullptr ? *currentProgress : StandardOutput();
}

void SetCurrentProgress(ProgressSink* sink) {
  currentProgress = sink;
}

namespace {

constexpr size_t kMaxName = 255;      // names are texts of at most 255 characters
constexpr size_t kDosPathLimit = 64;  // longest path a DOS call is given
constexpr uint64_t kDotEvery = 8193;  // one progress dot per this many bytes out
constexpr size_t kReadBlock = 256 * 1024;

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDataDescriptor = 0x0008;

uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The local file header after its signature "PK" 03 04.
struct LocalHeader {
  static constexpr size_t kEncodedLength = 26;
  uint16_t versionNeeded = 0;     // version needed to extract (not used)
  uint16_t flags = 0;             // general purpose bits: 0 encrypted, 1-2 implode, 3 descriptor
  uint16_t method = 0;            // compression method
  uint16_t time = 0;              // last modification time, DOS format
  uint16_t date = 0;              // last modification date, DOS format
  uint32_t crc = 0;               // CRC-32 of the data (never compared)
  uint32_t compressedSize = 0;    // bytes of data that follow the name and extra field
  uint32_t uncompressedSize = 0;  // bytes the entry decodes to
  uint16_t nameLength = 0;        // bytes of file name that follow
  uint16_t extraLength = 0;       // bytes of extra field after the name

  void DecodeFrom(const uint8_t* p) {
    versionNeeded = Get16(p);
    flags = Get16(p + 2);
    method = Get16(p + 4);
    time = Get16(p + 6);
    date = Get16(p + 8);
    crc = Get32(p + 10);
    compressedSize = Get32(p + 14);
    uncompressedSize = Get32(p + 18);
    nameLength = Get16(p + 22);
    extraLength = Get16(p + 24);
  }
};

// The central directory file header after its signature "PK" 01 02: the
// lengths of what follows it, and the maker's system and the file's
// attributes, which carry the Unix permissions of an archive made on Unix.
struct CentralHeader {
  static constexpr size_t kEncodedLength = 42;
  static constexpr uint8_t kMadeOnUnix = 3;  // high byte of "version made by"
  uint16_t versionMadeBy = 0;                // offset 0: high byte the system, low byte the version
  uint16_t nameLength = 0;                   // offset 24
  uint16_t extraLength = 0;                  // offset 26
  uint16_t commentLength = 0;                // offset 28
  uint32_t externalAttributes = 0;  // offset 34: DOS attributes; Unix mode in the high word

  void DecodeFrom(const uint8_t* p) {
    versionMadeBy = Get16(p);
    nameLength = Get16(p + 24);
    extraLength = Get16(p + 26);
    commentLength = Get16(p + 28);
    externalAttributes = Get32(p + 34);
  }
  bool MadeOnUnix() const { return (versionMadeBy >> 8) == kMadeOnUnix; }
  uint32_t UnixMode() const { return externalAttributes >> 16; }
};

// The end of central directory record after its signature "PK" 05 06.
struct EndRecord {
  static constexpr size_t kEncodedLength = 18;
  uint16_t commentLength = 0;  // offset 16: archive comment bytes that follow

  void DecodeFrom(const uint8_t* p) { commentLength = Get16(p + 16); }
};

// Every DOS call but open and close goes through here: a failure is shown
// as one line naming the last file opened or created.
class DosCalls {
 public:
  explicit DosCalls(ProgressSink& out) : out_(out) {}

  void SetLastFile(std::string_view name) { lastFile_.assign(name); }

  dos::Result Check(dos::Result result) {
    if (result.ok()) return result;
    out_.Write(" DOS error [");
    out_.Write(ErrorText(result.error));
    out_.Write("] on file [");
    out_.Write(lastFile_);
    out_.Write("] ");
    out_.EndLine();
    result.value = -1;
    return result;
  }

 private:
  static std::string ErrorText(uint16_t error) {
    switch (error) {
      case dos::kErrFileNotFound:
        return "file not found";
      case dos::kErrPathNotFound:
        return "dir not found";
      case dos::kErrTooManyOpenFiles:
        return "too many open files";
      case dos::kErrAccessDenied:
        return "access denied";
      default:
        return std::to_string(error);
    }
  }

  ProgressSink& out_;
  std::string lastFile_;
};

// The archive, read front to back in large blocks.
class ArchiveReader {
 public:
  ArchiveReader(DosCalls& dos, dos::Handle handle) : dos_(dos), handle_(handle) {}

  // Copies up to `size` bytes; fewer when the archive ends or a read fails.
  size_t Read(uint8_t* to, size_t size) {
    size_t done = 0;
    while (done < size) {
      if (pos_ == end_ && !Fill()) break;
      size_t n = std::min(size - done, end_ - pos_);
      std::memcpy(to + done, buffer_.data() + pos_, n);
      pos_ += n;
      done += n;
    }
    return done;
  }

  // Passes over `size` bytes; false when the archive ends first or a call fails.
  bool Skip(uint64_t size) {
    uint64_t buffered = end_ - pos_;
    if (size <= buffered) {
      pos_ += static_cast<size_t>(size);
      return true;
    }
    size -= buffered;
    pos_ = end_;
    uint64_t target = filePos_ + size;
    if (target > fileSize_) {
      ended_ = true;
      return false;
    }
    dos::Result r = dos_.Check(dos::Seek(handle_, static_cast<int64_t>(target), dos::kSeekStart));
    if (!r.ok()) {
      failed_ = true;
      return false;
    }
    filePos_ = target;
    return true;
  }

  // The next buffered bytes, at most `limit` of them.
  bool Chunk(const uint8_t*& data, size_t& size, uint64_t limit) {
    if (pos_ == end_ && !Fill()) return false;
    size = static_cast<size_t>(std::min<uint64_t>(end_ - pos_, limit));
    data = buffer_.data() + pos_;
    pos_ += size;
    return true;
  }

  bool Start() {
    dos::Result r = dos_.Check(dos::Seek(handle_, 0, dos::kSeekEnd));
    if (!r.ok()) return false;
    fileSize_ = static_cast<uint64_t>(r.value);
    buffer_.resize(static_cast<size_t>(std::clamp<uint64_t>(fileSize_, 1, kReadBlock)));
    r = dos_.Check(dos::Seek(handle_, 0, dos::kSeekStart));
    return r.ok();
  }

  bool Failed() const { return failed_; }
  bool Ended() const { return ended_; }
  // True when the next byte needs a read.
  bool Empty() const { return pos_ == end_; }

 private:
  bool Fill() {
    if (failed_ || ended_) return false;
    dos::Result r =
        dos_.Check(dos::Read(handle_, buffer_.data(), static_cast<uint32_t>(buffer_.size())));
    if (!r.ok()) {
      failed_ = true;
      return false;
    }
    if (r.value <= 0) {
      ended_ = true;
      return false;
    }
    pos_ = 0;
    end_ = static_cast<size_t>(std::min<int64_t>(r.value, static_cast<int64_t>(buffer_.size())));
    filePos_ += end_;
    return true;
  }

  DosCalls& dos_;
  dos::Handle handle_;
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
  uint64_t filePos_ = 0;  // archive offset just after the buffered bytes
  uint64_t fileSize_ = 0;
  bool failed_ = false;
  bool ended_ = false;
};

// One entry's compressed data, as chunks out of the archive reader.
class EntrySource : public ChunkSource {
 public:
  EntrySource(ArchiveReader& archive, uint32_t size, OutputWindow& window)
      : archive_(archive), left_(size), window_(window) {}

  bool NextChunk(const uint8_t*& data, size_t& size) override {
    if (left_ == 0) return false;
    // What was decoded so far is written, with its dots, before the next
    // read from the archive, so that a read error is shown after them.
    if (archive_.Empty() && !window_.Finish()) return false;
    if (!archive_.Chunk(data, size, left_)) return false;
    left_ -= size;
    return true;
  }
  uint64_t Left() const { return left_; }

 private:
  ArchiveReader& archive_;
  uint64_t left_;
  OutputWindow& window_;
};

// Writes an entry's decoded blocks to its output file, with a progress dot
// for every 8193 bytes out.
class FileOutput : public BlockSink {
 public:
  FileOutput(DosCalls& dos, ProgressSink& progress, dos::Handle handle)
      : dos_(dos), progress_(progress), handle_(handle) {}

  bool WriteBlock(const uint8_t* data, size_t size) override {
    while (size > 0) {
      uint32_t n = static_cast<uint32_t>(std::min<size_t>(size, 1u << 30));
      dos::Result r = dos_.Check(dos::Write(handle_, data, n));
      if (!r.ok()) return false;
      if (r.value < n) {
        diskFull_ = true;
        return false;
      }
      uint64_t before = written_;
      written_ += n;
      uint64_t dots = written_ / kDotEvery - before / kDotEvery;
      if (dots > 0) progress_.Write(std::string(static_cast<size_t>(dots), '.'));
      data += n;
      size -= n;
    }
    return true;
  }
  bool DiskFull() const { return diskFull_; }

 private:
  DosCalls& dos_;
  ProgressSink& progress_;
  dos::Handle handle_;
  uint64_t written_ = 0;
  bool diskFull_ = false;
};

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

// A name with control characters (an escape, a line break) would make a
// file whose name is a terminal command, or two lines in every listing.
bool HasControlCharacters(std::string_view name) {
  for (char c : name)
    if (static_cast<uint8_t>(c) < 32 || c == 127) return true;
  return false;
}

// Why an entry name may not be written: it would land outside the target.
bool EscapesTarget(std::string_view relative) {
  if (relative.empty()) return true;
  if (relative.find('\0') != std::string_view::npos) return true;
  if (IsSeparator(relative[0])) return true;
  if (relative.size() >= 2 && relative[1] == ':') return true;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = start;
    while (end < relative.size() && !IsSeparator(relative[end])) ++end;
    if (relative.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// The name DOS is given for a path: cut to 64 characters when it is a DOS
// path (a host path is used whole), without trailing blanks and control
// characters, "Nul" when nothing is left.
std::string CallPath(std::string_view path, bool dosPath) {
  std::string call(path.substr(0, dosPath ? kDosPathLimit : path.size()));
  while (!call.empty() && static_cast<uint8_t>(call.back()) <= 32) call.pop_back();
  if (call.empty()) call = "Nul";
  return call;
}

bool IsDirectory(const std::string& path) {
  dos::Result r = dos::GetAttributes(path);
  return r.ok() && (r.value & dos::kAttrDirectory) != 0;
}

class Extractor {
 public:
  Extractor(std::string_view target, ProgressSink& progress, const ExtractOptions& options)
      : target_(target),
        dosTarget_(dos::IsDosPath(target)),
        progress_(progress),
        options_(options),
        dos_(progress) {}

  ExtractStatus Run(std::string_view archiveName) {
    std::string archivePath = CallPath(archiveName, dos::IsDosPath(archiveName));
    dos::Result opened;
    for (int attempt = 0; attempt < 3; ++attempt) {
      opened = dos::Open(archivePath, dos::kAccessRead | dos::kShareDenyNone);
      if (opened.ok()) break;
    }
    if (!opened.ok()) return ExtractStatus::kNoArchive;
    dos::Handle handle = static_cast<dos::Handle>(opened.value);
    dos_.SetLastFile(archivePath);
    ArchiveReader archive(dos_, handle);
    ExtractStatus status = ExtractStatus::kFinished;
    if (archive.Start()) status = Walk(archive);
    dos::Close(handle);
    return status;
  }

 private:
  enum class Next { kGoOn, kStop, kCreateFailed };

  ExtractStatus Walk(ArchiveReader& archive) {
    for (;;) {
      uint8_t signature[4];
      if (archive.Read(signature, 4) < 4) return ExtractStatus::kFinished;
      if (signature[0] != 'P' || signature[1] != 'K') {
        Line("Invalid Zipfile Header");
        return ExtractStatus::kFinished;
      }
      Next next = Next::kStop;
      if (signature[2] == 3 && signature[3] == 4) {
        next = ExtractEntry(archive);
      } else if (signature[2] == 1 && signature[3] == 2) {
        uint8_t raw[CentralHeader::kEncodedLength];
        CentralHeader header;
        if (archive.Read(raw, sizeof raw) == sizeof raw) {
          header.DecodeFrom(raw);
          std::string name(header.nameLength, '\0');
          uint64_t rest = uint64_t{header.extraLength} + header.commentLength;
          if (archive.Read(reinterpret_cast<uint8_t*>(name.data()), name.size()) == name.size() &&
              archive.Skip(rest)) {
            next = Next::kGoOn;
            GiveExecuteBits(header, name);
          }
        }
        if (next == Next::kStop) CutShort(archive);
      } else if (signature[2] == 5 && signature[3] == 6) {
        uint8_t raw[EndRecord::kEncodedLength];
        EndRecord record;
        if (archive.Read(raw, sizeof raw) == sizeof raw) {
          record.DecodeFrom(raw);
          if (!archive.Skip(record.commentLength)) CutShort(archive);
        } else {
          CutShort(archive);
        }
      } else {
        Line("Invalid Zipfile Header");
      }
      if (next == Next::kCreateFailed) return ExtractStatus::kCreateFailed;
      if (next == Next::kStop) return ExtractStatus::kFinished;
    }
  }

  Next ExtractEntry(ArchiveReader& archive) {
    uint8_t raw[LocalHeader::kEncodedLength];
    LocalHeader header;
    if (archive.Read(raw, sizeof raw) < sizeof raw) return CutShort(archive);
    header.DecodeFrom(raw);
    std::string name(header.nameLength, '\0');
    if (archive.Read(reinterpret_cast<uint8_t*>(name.data()), name.size()) < name.size() ||
        !archive.Skip(header.extraLength)) {
      return CutShort(archive);
    }

    const bool descriptor = (header.flags & kFlagDataDescriptor) != 0;
    const bool directory = !name.empty() && IsSeparator(name.back()) && header.compressedSize == 0;
    if (descriptor && header.compressedSize == 0 && !directory) {
      // Where the data ends is written only after it: nothing after this
      // entry can be found.
      progress_.EndLine();
      progress_.Write(" Can't extract " + name + ": its sizes follow its data");
      progress_.EndLine();
      return Next::kStop;
    }

    Next next = Next::kGoOn;
    uint64_t unread = header.compressedSize;
    if (name.size() > kMaxName) {
      Skipping(name.substr(0, kMaxName), "name too long");
    } else {
      std::string relative = name;
      // On the host a backslash in a name is a separator, as on DOS.
      if (!dosTarget_) std::replace(relative.begin(), relative.end(), '\\', '/');
      const std::string shown = target_ + relative;
      const std::string call = CallPath(shown, dosTarget_);
      if (const char* why = WhyNotWritten(call, header); why != nullptr) {
        Skipping(name, why);
      } else if (directory) {
        MakeDirectory(shown, call);
      } else {
        next = ExtractFile(archive, header, name, shown, call, unread);
        if (next != Next::kGoOn) return next;
      }
    }
    if (!SkipRest(archive, unread)) return Next::kStop;
    if (descriptor && !SkipDescriptor(archive)) return Next::kStop;
    return next;
  }

  // Why an entry is skipped (its name would land outside the target,
  // carries control characters, passes a link that leads outside, or its
  // data is encrypted); null when it may be written.
  const char* WhyNotWritten(const std::string& call, const LocalHeader& header) const {
    if (call.size() <= target_.size() || call.compare(0, target_.size(), target_) != 0 ||
        EscapesTarget(std::string_view(call).substr(target_.size())))
      return "outside the target directory";
    if (HasControlCharacters(std::string_view(call).substr(target_.size())))
      return "control characters in its name";
    if (dos::LinkLeadsOutside(call, target_))
      return "a link on its way leads outside the target directory";
    if ((header.flags & kFlagEncrypted) != 0) return "encrypted";
    return nullptr;
  }

  Next ExtractFile(ArchiveReader& archive, const LocalHeader& header, const std::string& name,
                   const std::string& shown, const std::string& call, uint64_t& unread) {
    if (options_.makeDirs) MakeParents(call);
    dos_.SetLastFile(call);
    // A link at the name is replaced, never written through.
    dos::Result created = dos_.Check(dos::CreateReplacingLink(call, 0));
    if (!created.ok()) {
      progress_.Write("Can't create output: " + name);
      progress_.EndLine();
      return Next::kCreateFailed;
    }
    dos::Handle handle = static_cast<dos::Handle>(created.value);
    progress_.EndLine();
    progress_.Write(" Installing " + shown + "...");

    EntrySource source(archive, header.compressedSize, window_);
    BitReader in(source);
    FileOutput file(dos_, progress_, handle);
    window_.Reset(file);
    DecodeStatus status = DecodeStatus::kComplete;
    switch (header.method) {
      case 0:
        status = CopyStored(in, window_);
        break;
      case 1:
        status = Unshrink(in, window_);
        break;
      case 2:
      case 3:
      case 4:
      case 5:
        status = Unreduce(in, window_, header.method - 1, header.uncompressedSize);
        break;
      case 6:
        status = Explode(in, window_, header.flags, header.uncompressedSize);
        break;
      default:
        progress_.Write("Unknown compression method.");
        break;
    }
    if (status != DecodeStatus::kWriteFailed && !window_.Finish())
      status = DecodeStatus::kWriteFailed;
    dos_.Check(dos::SetFileDateTime(handle, header.time, header.date));
    dos::Close(handle);
    unread = source.Left();
    extracted_[name] = call;

    if (file.DiskFull()) {
      progress_.Write(" Disk full on file [" + call + "] ");
      progress_.EndLine();
      return Next::kStop;
    }
    if (archive.Failed()) return Next::kStop;
    if (archive.Ended() && source.Left() > 0) return CutShort(archive);
    if (status == DecodeStatus::kDamaged || status == DecodeStatus::kDataEnded) {
      progress_.Write("Damaged data.");
    }
    return Next::kGoOn;
  }

  // The execute bits an archive made on Unix records for a file that this
  // run extracted; only those: neither set-user-id nor any other bit, and
  // nothing from archives made on DOS, whose attributes are DOS attributes.
  void GiveExecuteBits(const CentralHeader& header, const std::string& name) {
    if (!header.MadeOnUnix() || (header.UnixMode() & 0111) == 0) return;
    const uint32_t type = header.UnixMode() & 0170000;
    if (type != 0 && type != 0100000) return;
    const auto it = extracted_.find(name);
    if (it == extracted_.end()) return;
    dos::AddExecuteBits(it->second, header.UnixMode() & 0111);
  }

  void MakeDirectory(const std::string& shown, const std::string& call) {
    progress_.EndLine();
    progress_.Write(" Installing " + shown + "...");
    std::string path = call;
    while (path.size() > target_.size() && IsSeparator(path.back())) path.pop_back();
    if (options_.makeDirs) MakeParents(path);
    if (IsDirectory(path)) return;
    dos_.SetLastFile(path);
    dos_.Check(dos::MakeDir(path));
  }

  // Creates the missing directories on the way from the target to `path`.
  void MakeParents(const std::string& path) {
    for (size_t i = std::max<size_t>(target_.size(), 1); i < path.size(); ++i) {
      if (!IsSeparator(path[i]) || IsSeparator(path[i - 1])) continue;
      std::string parent = path.substr(0, i);
      if (IsDirectory(parent)) continue;
      dos_.SetLastFile(parent);
      dos_.Check(dos::MakeDir(parent));
    }
  }

  // The data an entry's decoder left unread, so that the next header is read next.
  bool SkipRest(ArchiveReader& archive, uint64_t left) {
    if (left == 0 || archive.Skip(left)) return true;
    if (!archive.Failed()) CutShort(archive);
    return false;
  }

  // The record after data whose sizes follow it: an optional signature
  // "PK" 07 08, the CRC-32 and both sizes.
  bool SkipDescriptor(ArchiveReader& archive) {
    uint8_t first[4];
    if (archive.Read(first, 4) < 4) {
      CutShort(archive);
      return false;
    }
    bool signed_ = first[0] == 'P' && first[1] == 'K' && first[2] == 7 && first[3] == 8;
    if (archive.Skip(signed_ ? 12 : 8)) return true;
    if (!archive.Failed()) CutShort(archive);
    return false;
  }

  void Skipping(const std::string& name, std::string_view why) {
    progress_.EndLine();
    progress_.Write(" Skipping " + name + ": ");
    progress_.Write(why);
  }

  Next CutShort(ArchiveReader& archive) {
    if (!archive.Failed()) Line("Zipfile cut short");
    return Next::kStop;
  }

  void Line(std::string_view text) {
    progress_.Write(text);
    progress_.EndLine();
  }

  std::string target_;
  bool dosTarget_;
  ProgressSink& progress_;
  ExtractOptions options_;
  DosCalls dos_;
  OutputWindow window_;
  // Entry name -> the path it was written to, for the central directory's
  // permissions.
  std::map<std::string, std::string> extracted_;
};

}  // namespace

ExtractStatus Extract(std::string_view archiveName, std::string_view targetDir,
                      ProgressSink& progress, const ExtractOptions& options) {
  auto extractor = std::make_unique<Extractor>(targetDir, progress, options);
  return extractor->Run(archiveName);
}

void ExtractArchive(std::string_view archiveName, std::string_view targetDir) {
  if (Extract(archiveName, targetDir, CurrentProgress()) == ExtractStatus::kCreateFailed) {
    dos::Exit(0);
  }
}

}  // namespace installer
