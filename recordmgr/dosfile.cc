// Low-level file access of the record manager: every transfer goes through
// the DOS call routine, and every failure becomes a status code the callers
// know (9900..9908 for the common DOS errors, 10070 / 10075 for short
// transfers, 10110 for a critical error, 10140 for the rest).
#include <algorithm>

#include "recordmgr/internal.h"

namespace recordmgr {
namespace dos = platform::dos;
namespace {

constexpr uint32_t kMaxTransfer = 65520;
// A whole index frame grows the file in one transfer.
constexpr uint32_t kZeroBlock = 16384;
const uint8_t kZeros[kZeroBlock] = {};

int16_t MapDosError(uint16_t function, uint16_t error) {
  // The function without its subfunction or mode (AL).
  switch (function & 0xFF00) {
    case dos::kFnCreate:
      if (error == dos::kErrPathNotFound) return kDosPathNotFound;
      if (error == dos::kErrTooManyOpenFiles) return kDosTooManyFiles;
      break;
    case dos::kFnOpen:
      if (error == dos::kErrFileNotFound || error == dos::kErrPathNotFound) return kDosFileNotFound;
      if (error == dos::kErrTooManyOpenFiles) return kDosTooManyFiles;
      if (error == dos::kErrInvalidAccess) return kDosInvalidAccess;
      break;
    case dos::kFnDelete:
      if (error == dos::kErrFileNotFound || error == dos::kErrPathNotFound) return kDosFileNotFound;
      break;
    case dos::kFnRename:
      if (error == dos::kErrFileNotFound || error == dos::kErrPathNotFound) return kDosFileNotFound;
      if (error == dos::kErrNotSameDevice) return kDosPathNotFound;
      break;
    case dos::kFnClose:
    case dos::kFnRead:
    case dos::kFnWrite:
    case dos::kFnSeek:
      if (error == dos::kErrInvalidHandle) return kDosInvalidHandle;
      break;
    default:
      break;
  }
  return kDosFailure;
}

dos::Result Issue(const dos::Call& call) {
  return dos::DosCall(call);
}

bool Seek(FileRef& f, int64_t offset) {
  if (f.position == offset) return true;
  dos::Call c;
  c.function = static_cast<uint16_t>(uint16_t{dos::kFnSeek} | dos::kSeekStart);
  c.handle = f.handle;
  c.offset = offset;
  if (!CheckDosResult(c.function, Issue(c))) {
    f.position = -1;
    return false;
  }
  f.position = offset;
  return true;
}

// The first transfer at `offset` takes the file pointer there itself where
// it is elsewhere: one call instead of a seek and the transfer.
void PlaceAt(FileRef& f, dos::Call& c, int64_t offset) {
  if (f.position == offset) return;
  c.atOffset = true;
  c.offset = offset;
  f.position = offset;
}

}  // namespace

bool CheckDosResult(uint16_t function, const dos::Result& r) {
  NoteDosCall(function, r.error);
  if (r.ok()) return true;
  // What the critical-error handlers made of the failure. The base handler
  // fails a call whose drive is not ready (10110); on the networks with a
  // handler of their own, that one fails the call and flags an abort
  // (10140) for a drive not ready and for every temporary situation, such
  // as a sharing or lock conflict. Other critical errors reach the caller as
  // plain DOS errors.
  bool driveNotReady = r.critical && r.error == dos::kErrDriveNotReady;
  if (r.critical && net.networkHandler && (driveNotReady || r.errorClass == 2)) {
    Fail(kDosFailure);
    return false;
  }
  Fail(driveNotReady ? int16_t{kCriticalError} : MapDosError(function, r.error));
  return false;
}

bool CreateFile(FileRef& f) {
  dos::Call c;
  c.function = dos::kFnCreate;
  c.path = f.path;
  // Every file the engine creates is its own: a planted link is replaced.
  c.replaceLink = true;
  dos::Result r = Issue(c);
  if (!CheckDosResult(c.function, r)) return false;
  f.handle = static_cast<dos::Handle>(r.value);
  f.position = 0;
  return true;
}

bool OpenFile(FileRef& f, uint8_t mode, bool linkIsMissing) {
  dos::Call c;
  c.function = static_cast<uint16_t>(dos::kFnOpen | mode);
  c.path = f.path;
  c.replaceLink = linkIsMissing;
  dos::Result r = Issue(c);
  if (!CheckDosResult(c.function, r)) return false;
  f.handle = static_cast<dos::Handle>(r.value);
  f.position = 0;
  return true;
}

bool CloseFile(FileRef& f) {
  if (!f.IsOpen()) return true;
  dos::Call c;
  c.function = dos::kFnClose;
  c.handle = f.handle;
  dos::Result r = Issue(c);
  // The handle is gone either way; keeping it would close a stranger's file later.
  f.handle = dos::kNoHandle;
  f.position = -1;
  return CheckDosResult(c.function, r);
}

bool DeleteFile(std::string_view path) {
  dos::Call c;
  c.function = dos::kFnDelete;
  c.path = path;
  return CheckDosResult(c.function, Issue(c));
}

// One read or write of a transfer: all of it, or the file's position is
// unknown and the status says why (`shortCode` when less was moved).
static bool TransferPiece(FileRef& f, dos::Call& c, int16_t shortCode) {
  const dos::Result r = Issue(c);
  if (CheckDosResult(c.function, r) && r.value == c.count) return true;
  f.position = -1;
  if (r.ok()) Fail(shortCode);
  return false;
}

bool ReadAt(FileRef& f, int64_t offset, void* buffer, uint32_t count) {
  if (count == 0) return Seek(f, offset);
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    uint32_t piece = std::min(count - done, kMaxTransfer);
    dos::Call c;
    if (done == 0) PlaceAt(f, c, offset);
    c.function = dos::kFnRead;
    c.handle = f.handle;
    c.buffer = out + done;
    c.count = piece;
    if (!TransferPiece(f, c, kShortRead)) return false;
    done += piece;
  }
  f.position = offset + count;
  return true;
}

bool WriteAt(FileRef& f, int64_t offset, const void* data, uint32_t count) {
  const auto* in = static_cast<const uint8_t*>(data);
  uint32_t done = 0;
  do {
    uint32_t piece = std::min(count - done, kMaxTransfer);
    dos::Call c;
    if (done == 0) PlaceAt(f, c, offset);
    c.function = dos::kFnWrite;
    c.handle = f.handle;
    c.data = in + done;
    c.count = piece;
    if (!TransferPiece(f, c, kShortWrite)) return false;
    done += piece;
  } while (done < count);
  f.position = offset + count;
  return true;
}

bool WriteZeros(FileRef& f, int64_t offset, int64_t count) {
  while (count > 0) {
    uint32_t piece = static_cast<uint32_t>(std::min<int64_t>(count, kZeroBlock));
    if (!WriteAt(f, offset, kZeros, piece)) return false;
    offset += piece;
    count -= piece;
  }
  return true;
}

bool FlushFile(FileRef& f, bool sharedOnNetwork) {
  if (UseDosCommit) {
    dos::Call c;
    c.function = dos::kFnCommit;
    c.handle = f.handle;
    if (Issue(c).ok()) return true;
  }
  // Older DOS: closing a duplicate handle writes the file's buffers too.
  dos::Call dup;
  dup.function = dos::kFnDuplicate;
  dup.handle = f.handle;
  dos::Result r = Issue(dup);
  if (r.ok()) {
    FileRef copy;
    copy.handle = static_cast<dos::Handle>(r.value);
    return CloseFile(copy);
  }
  if (sharedOnNetwork) {
    Fail(kSharedFlushFailed);
    return false;
  }
  if (!CloseFile(f)) return false;
  return OpenFile(f, dos::kAccessReadWrite);
}

bool ReadSome(FileRef& f, int64_t offset, void* buffer, uint32_t count, uint32_t& got) {
  got = 0;
  dos::Call c;
  PlaceAt(f, c, offset);
  c.function = dos::kFnRead;
  c.handle = f.handle;
  c.buffer = buffer;
  c.count = count;
  dos::Result r = Issue(c);
  if (!CheckDosResult(c.function, r)) {
    f.position = -1;
    return false;
  }
  got = static_cast<uint32_t>(r.value);
  f.position = offset + got;
  return true;
}

bool FileSize(FileRef& f, int64_t& size) {
  dos::Call c;
  c.function = static_cast<uint16_t>(uint16_t{dos::kFnSeek} | dos::kSeekEnd);
  c.handle = f.handle;
  c.offset = 0;
  dos::Result r = Issue(c);
  f.position = -1;
  if (!CheckDosResult(c.function, r)) return false;
  size = r.value;
  f.position = size;
  return true;
}

}  // namespace recordmgr
