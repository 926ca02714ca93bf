// Who may read the patient data: the modes of files and directories the
// programs make, their owners and groups as the tools report them, the
// running user's name and groups, and the local time as a stamp for logs.
//
// DOS has no owners or groups; these are host services the programs need
// so that a data directory shared by the accounts of one practice group is
// closed to every other account of the machine.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/dos/internal.h"

namespace platform::dos {
namespace {

std::string DirectoryOfHost(const std::string& host) {
  const size_t slash = host.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return host.substr(0, slash);
}

bool RunningUserInGroup(gid_t gid) {
  if (getegid() == gid || geteuid() == 0) return true;
  const int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  const int got = getgroups(n, groups.data());
  for (int i = 0; i < got; ++i)
    if (groups[static_cast<size_t>(i)] == gid) return true;
  return false;
}

std::string NameOfGroup(gid_t gid) {
  std::vector<char> buffer(16384);
  struct group g {};
  struct group* found = nullptr;
  if (getgrgid_r(gid, &g, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return found->gr_name;
  return std::to_string(gid);
}

std::string NameOfUser(uid_t uid) {
  std::vector<char> buffer(16384);
  struct passwd p {};
  struct passwd* found = nullptr;
  if (getpwuid_r(uid, &p, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return found->pw_name;
  return std::to_string(uid);
}

}  // namespace

namespace detail {

void OpenToDirectoryGroup(int fd, const std::string& host, bool readOnly) {
  struct stat dir;
  mode_t mode = readOnly ? 0400 : 0600;
  if (stat(DirectoryOfHost(host).c_str(), &dir) == 0) {
    mode |= dir.st_mode & (readOnly ? 040 : 060);
    struct stat own;
    // Stations under other accounts of the directory's group reach the
    // file through that group, also where the directory is not
    // set-group-id; a group the user is not in stays as the host gave it.
    if (fstat(fd, &own) == 0 && own.st_gid != dir.st_gid && RunningUserInGroup(dir.st_gid))
      (void)fchown(fd, static_cast<uid_t>(-1), dir.st_gid);
  }
  (void)fchmod(fd, mode);
}

void OpenDirectoryToParentGroup(const std::string& host) {
  struct stat parent;
  mode_t mode = 0700;
  if (stat(DirectoryOfHost(host).c_str(), &parent) == 0) {
    mode |= parent.st_mode & (070 | S_ISGID);
    struct stat own;
    if (stat(host.c_str(), &own) == 0 && own.st_gid != parent.st_gid &&
        RunningUserInGroup(parent.st_gid))
      (void)chown(host.c_str(), static_cast<uid_t>(-1), parent.st_gid);
  }
  (void)chmod(host.c_str(), mode);
}

}  // namespace detail

HostOwnership DescribeOwnership(std::string_view path) {
  HostOwnership o;
  const detail::Resolved r = detail::Resolve(path);
  if (r.error || r.isNull) return o;
  struct stat st;
  if (lstat(r.host.c_str(), &st) != 0) return o;
  o.exists = true;
  o.isLink = S_ISLNK(st.st_mode);
  if (o.isLink && stat(r.host.c_str(), &st) != 0) return o;
  o.known = true;
  o.mode = st.st_mode;
  o.owner = NameOfUser(st.st_uid);
  o.group = NameOfGroup(st.st_gid);
  o.isOwner = geteuid() == st.st_uid;
  o.inGroup = RunningUserInGroup(st.st_gid);
  return o;
}

std::string ModeText(uint32_t mode) {
  std::string text = S_ISDIR(mode) ? "d" : S_ISLNK(mode) ? "l" : "-";
  const char* letters = "rwxrwxrwx";
  for (int bit = 0; bit < 9; ++bit) text.push_back((mode & (0400u >> bit)) ? letters[bit] : '-');
  if (mode & S_ISGID) text[6] = (mode & 010) ? 's' : 'S';
  if (mode & S_ISUID) text[3] = (mode & 0100) ? 's' : 'S';
  if (mode & S_ISVTX) text[9] = (mode & 01) ? 't' : 'T';
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", mode & 07777);
  return text + " (" + octal + ")";
}

std::string UserName() {
  return NameOfUser(geteuid());
}

Result CloseDataDirectory(std::string_view path, std::string_view group, std::string& why) {
  const detail::Resolved r = detail::Resolve(path);
  if (r.error) return detail::Fail(r.error);
  if (r.isNull) return detail::Fail(kErrAccessDenied);
  struct stat st;
  if (stat(r.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    why = "it is no directory";
    return detail::Fail(kErrPathNotFound);
  }
  gid_t gid = st.st_gid;
  if (!group.empty()) {
    std::vector<char> buffer(16384);
    struct group g {};
    struct group* found = nullptr;
    const std::string name(group);
    if (getgrnam_r(name.c_str(), &g, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
      why = "there is no group " + name;
      return detail::Fail(kErrFileNotFound);
    }
    gid = found->gr_gid;
    if (gid != st.st_gid && chown(r.host.c_str(), static_cast<uid_t>(-1), gid) != 0) {
      const int err = errno;
      why = "cannot give it to the group " + name +
            (err == EPERM ? " (only its owner can, and only to a group the owner is in)"
                          : std::string(" (") + std::strerror(err) + ")");
      return detail::FailErrno(err);
    }
  }
  if (chmod(r.host.c_str(), 02770) != 0) {
    const int err = errno;
    why = std::string("cannot change its mode (") + std::strerror(err) + ")";
    return detail::FailErrno(err);
  }
  return {};
}

std::string LocalTimeStamp() {
  const time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  char text[40];
  if (strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &tm) == 0) return "";
  std::string stamp(text);
  // +0100 as +01:00, as ISO 8601 writes it beside a time with colons.
  if (stamp.size() >= 5) stamp.insert(stamp.size() - 2, ":");
  return stamp;
}

}  // namespace platform::dos
