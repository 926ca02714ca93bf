// Shared pieces of the DOS layer's implementation: path resolution, error
// mapping and the per-function host routines that HostCall dispatches to.
// Not for use outside platform/dos.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/dos.h"

namespace platform::dos::detail {

// A name translated to the host.
struct Resolved {
  std::string host;     // host path (components matched case-insensitively)
  uint16_t error = 0;   // 3 (unmapped drive, ".." above a root), 15 never here
  bool isNull = false;  // the device NUL
  int drive = -1;       // 0 = A: when the name was a DOS path on a drive, else -1
};
Resolved Resolve(std::string_view path);
// A file or directory this program just made at `host`: its directory's
// names as Resolve keeps them gain it.
void NoteCreated(const std::string& host);

// 2 when the directory of `host` exists, else 3 (for ENOENT and ENOTDIR).
uint16_t NotFoundError(const std::string& host);

// DOS error for a host errno.
uint16_t MapErrno(int err);

// Whether the open file lies on a network file system (or its file system
// cannot be told).
bool OnNetworkFileSystem(int fd);

// A failed result with the extended error class filled in.
Result Fail(uint16_t error, bool critical = false);
Result FailErrno(int err);
uint8_t ErrorClassOf(uint16_t error);

// A file just made at `host` is opened up to its directory's group: the
// group gets read and write as far as the directory grants them to its
// group, and the directory's group when the user may give it; others get
// nothing, whatever the umask.
void OpenToDirectoryGroup(int fd, const std::string& host, bool readOnly);
// The same for a directory just made: its parent's group bits and
// set-group-id bit, nothing for others.
void OpenDirectoryToParentGroup(const std::string& host);

// Host routines behind HostCall.
Result HostFileCall(const Call& call);
Result HostDirCall(const Call& call);

// Text helpers for names: ASCII and code page 437 upper case.
uint8_t NameUpper(uint8_t c);
bool NameEqualsNoCase(std::string_view a, std::string_view b);

// DOS date and time of a host time stamp (local time) and back.
void ToDosDateTime(int64_t seconds, uint16_t& time, uint16_t& date);
int64_t FromDosDateTime(uint16_t time, uint16_t date);

// Calls that name only a handle, or only a path, through the call routine.
inline Result HandleCall(uint16_t function, Handle handle) {
  Call c;
  c.function = function;
  c.handle = handle;
  return DosCall(c);
}
inline Result PathCall(uint16_t function, std::string_view path) {
  Call c;
  c.function = function;
  c.path = path;
  return DosCall(c);
}

}  // namespace platform::dos::detail
