// Which file system a path lies on, from statfs and the mount table: the
// record manager adds cache locks on file systems that other hosts share,
// and the share check tells an administrator what the data directory is on
// and how it is mounted.
#include <limits.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/dos/internal.h"

namespace platform::dos {
namespace {

struct Magic {
  unsigned long magic;
  const char* name;
  bool network;
};

// Magic numbers of struct statfs f_type (linux/magic.h and the file systems'
// own headers). FUSE counts as shared: most of its users on a practice's
// stations are network mounts (sshfs, glusterfs).
constexpr Magic kMagics[] = {
    {0x6969, "nfs", true},        {0x517B, "smbfs", true},          {0xFF534D42, "cifs", true},
    {0xFE534D42, "smb2", true},   {0x564C, "ncpfs", true},          {0x73757245, "coda", true},
    {0x5346414F, "afs", true},    {0x6B414653, "afs", true},        {0x00C36400, "ceph", true},
    {0x01021997, "9p", true},     {0x0BD00BD0, "lustre", true},     {0x01161970, "gfs2", true},
    {0x7461636F, "ocfs2", true},  {0x65735546, "fuse", true},       {0x47504653, "gpfs", true},
    {0xEF53, "ext2/3/4", false},  {0x58465342, "xfs", false},       {0x9123683E, "btrfs", false},
    {0x01021994, "tmpfs", false}, {0x794C7630, "overlayfs", false}, {0xF2F52010, "f2fs", false},
    {0x2FC12FC1, "zfs", false},   {0x4D44, "vfat", false},          {0x5346544E, "ntfs", false},
    {0x2011BAB0, "exfat", false}, {0x3153464A, "jfs", false},       {0x52654973, "reiserfs", false},
};

// The mount table line whose mount point is the longest prefix of `dir`.
void FindMount(const std::string& dir, FileSystemInfo& info) {
  std::ifstream mounts("/proc/self/mounts");
  std::string line;
  size_t best = 0;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string source, point, type, options;
    if (!(fields >> source >> point >> type >> options)) continue;
    // The mount table writes blanks in names as octal escapes.
    std::string unescaped;
    for (size_t i = 0; i < point.size(); ++i) {
      if (point[i] == '\\' && i + 3 < point.size()) {
        unescaped.push_back(static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8)));
        i += 3;
      } else {
        unescaped.push_back(point[i]);
      }
    }
    point = unescaped;
    bool under = dir == point || point == "/" ||
                 (dir.compare(0, point.size(), point) == 0 && dir.size() > point.size() &&
                  dir[point.size()] == '/');
    if (!under || point.size() < best) continue;
    best = point.size();
    info.mountPoint = point;
    info.source = source;
    info.type = type;
    info.options = options;
  }
}

// The statfs of the name, or of its nearest existing directory; false when
// the name cannot be resolved or nothing of it exists.
bool StatFileSystem(std::string_view path, std::string& host, struct statfs& fs) {
  detail::Resolved r = detail::Resolve(path);
  if (r.error || r.isNull) return false;
  host = r.host;
  while (statfs(host.c_str(), &fs) != 0) {
    size_t slash = host.find_last_of('/');
    if (slash == std::string::npos) return false;
    host = slash == 0 ? "/" : host.substr(0, slash);
  }
  return true;
}

const Magic* FindMagic(const struct statfs& fs) {
  const auto magic = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul;
  for (const Magic& m : kMagics)
    if (m.magic == magic) return &m;
  return nullptr;
}

}  // namespace

FileSystemInfo DescribeFileSystem(std::string_view path) {
  FileSystemInfo info;
  std::string host;
  struct statfs fs;
  if (!StatFileSystem(path, host, fs)) return info;
  info.known = true;
  if (const Magic* m = FindMagic(fs)) {
    info.type = m->name;
    info.network = m->network;
  } else {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%lX", static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul);
    info.type = hex;
  }
  char real[PATH_MAX];
  FindMount(realpath(host.c_str(), real) ? std::string(real) : host, info);
  return info;
}

namespace detail {
bool OnNetworkFileSystem(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return true;  // unknown: take it as the careful case
  const Magic* m = FindMagic(fs);
  return m != nullptr && m->network;
}
}  // namespace detail

// Only statfs: the tables ask this at every shared open.
bool IsNetworkFileSystem(std::string_view path) {
  std::string host;
  struct statfs fs;
  if (!StatFileSystem(path, host, fs)) return false;
  const Magic* m = FindMagic(fs);
  return m != nullptr && m->network;
}

}  // namespace platform::dos
