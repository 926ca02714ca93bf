// Who holds a file's locks on this machine: the processes whose open file
// descriptions of it carry byte-range locks (a table's sharing bytes as
// much as its record locks), as the kernel lists them per descriptor.
//
// Open-file-description locks carry no process id of their own, so the
// machine-wide list of locks cannot name their owner; each process's list of
// descriptors can, for the processes this user may look at. Locks taken on
// another machine of a network file system are in no local list at all.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/dos/dos.h"

namespace platform::dos {

namespace {

bool AllDigits(const char* name) {
  if (!*name) return false;
  for (const char* p = name; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

bool HoldsLock(const std::string& fdinfo) {
  std::ifstream info(fdinfo);
  for (std::string line; std::getline(info, line);)
    if (line.starts_with("lock:")) return true;
  return false;
}

std::string ProgramName(const std::string& pid) {
  std::ifstream comm("/proc/" + pid + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

std::vector<LockHolder> LocalLockHolders(std::string_view path) {
  std::vector<LockHolder> holders;
  struct stat wanted {};
  const std::string host = HostPath(path);
  if (host.empty() || stat(host.c_str(), &wanted) != 0) return holders;
  const pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (!proc) return holders;
  while (const dirent* entry = readdir(proc)) {
    if (!AllDigits(entry->d_name)) continue;
    const std::string pid = entry->d_name;
    if (std::atoi(pid.c_str()) == self) continue;
    const std::string fdDir = "/proc/" + pid + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (!fds) continue;  // another user's process: not ours to look at
    bool holds = false;
    while (const dirent* fd = readdir(fds)) {
      if (!AllDigits(fd->d_name)) continue;
      struct stat open {};
      if (stat((fdDir + "/" + fd->d_name).c_str(), &open) != 0) continue;
      if (open.st_dev != wanted.st_dev || open.st_ino != wanted.st_ino) continue;
      if (HoldsLock("/proc/" + pid + "/fdinfo/" + fd->d_name)) {
        holds = true;
        break;
      }
    }
    closedir(fds);
    if (holds) holders.push_back({std::atoi(pid.c_str()), ProgramName(pid)});
  }
  closedir(proc);
  return holders;
}

}  // namespace platform::dos
