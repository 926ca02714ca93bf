// Paths, drives and directories: the drive map, DOS-to-host name
// translation with case-insensitive lookup, the current drive and directory
// of each drive, full-path expansion and directory searches.
//
// The host process's own working directory is never changed: the current
// DOS directory is kept here and every relative name is resolved against it.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/dos/internal.h"

namespace platform::dos {
namespace {

using detail::Fail;
using detail::FailErrno;
using detail::NameEqualsNoCase;

std::string CaptureCwd() {
  std::string out;
  std::vector<char> buffer(4096);
  while (true) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      out = buffer.data();
      break;
    }
    if (errno != ERANGE || buffer.size() > (1u << 20)) break;
    buffer.resize(buffer.size() * 2);
  }
  return out;
}

const std::string& StartupCwd() {
  static const auto* cwd = new std::string(CaptureCwd());  // outlives the exit chain
  return *cwd;
}
// Capture the directory before main runs, whoever asks first.
[[maybe_unused]] const bool gCwdCaptured = (StartupCwd(), true);

bool IsSep(char c) {
  return c == '\\' || c == '/';
}

std::vector<std::string> SplitComponents(std::string_view path) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : path) {
    if (IsSep(c)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Folds "." and ".."; false when ".." would climb above the start.
bool Fold(std::vector<std::string>& comps, bool clampAtRoot) {
  std::vector<std::string> out;
  for (auto& c : comps) {
    if (c == ".") continue;
    if (c == "..") {
      if (out.empty()) {
        if (clampAtRoot) continue;
        return false;
      }
      out.pop_back();
      continue;
    }
    out.push_back(std::move(c));
  }
  comps = std::move(out);
  return true;
}

std::string NormalizeHost(std::string_view path) {
  auto comps = SplitComponents(path);
  Fold(comps, true);
  std::string out;
  for (auto& c : comps) out += "/" + c;
  return out.empty() ? "/" : out;
}

struct DriveState {
  std::string key;  // which setting the map was built from
  std::string roots[26];
  std::string dirs[26];  // current directory per drive, DOS form without leading "\"
  uint8_t current = 2;
  bool hostRelative = false;  // relative names go to hostBase, not to a drive
  std::string hostBase;
  bool programSet = false;
  std::string programSpec;
};

DriveState& State() {
  static auto* state = new DriveState;  // outlives the exit chain
  return *state;
}

void ParseSpec(std::string_view spec, std::string (&roots)[26]) {
  size_t pos = 0;
  while (pos <= spec.size()) {
    size_t end = spec.find(';', pos);
    if (end == std::string_view::npos) end = spec.size();
    std::string_view item = spec.substr(pos, end - pos);
    pos = end + 1;
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    if (item.size() < 2 || !std::isalpha(static_cast<unsigned char>(item[0]))) continue;
    size_t eq = 1;
    if (item[eq] == ':') ++eq;
    if (eq >= item.size() || item[eq] != '=') continue;
    std::string_view dir = item.substr(eq + 1);
    while (!dir.empty() && (dir.back() == ' ' || dir.back() == '\t')) dir.remove_suffix(1);
    if (dir.empty()) continue;
    std::string host(dir);
    if (host.front() != '/') host = StartupCwd() + "/" + host;
    host = NormalizeHost(host);
    if (host == "/") continue;  // never a drive on the host's root
    roots[std::toupper(static_cast<unsigned char>(item[0])) - 'A'] = host;
  }
}

// Longest drive root containing the normalized host path; -1 for none.
int DriveOfHost(const DriveState& st, const std::string& host, std::string* rest) {
  int best = -1;
  size_t bestLen = 0;
  for (int d = 0; d < 26; ++d) {
    const std::string& r = st.roots[d];
    if (r.empty()) continue;
    if (host.compare(0, r.size(), r) != 0) continue;
    if (host.size() != r.size() && host[r.size()] != '/') continue;
    if (best < 0 || r.size() > bestLen) {
      best = d;
      bestLen = r.size();
    }
  }
  if (best >= 0 && rest) {
    std::string tail = host.substr(bestLen);
    while (!tail.empty() && tail.front() == '/') tail.erase(0, 1);
    std::replace(tail.begin(), tail.end(), '/', '\\');
    *rest = tail;
  }
  return best;
}

void ResetCurrent(DriveState& st) {
  for (auto& d : st.dirs) d.clear();
  std::string rest;
  int d = DriveOfHost(st, NormalizeHost(StartupCwd()), &rest);
  st.hostBase = StartupCwd();
  if (d >= 0) {
    st.current = static_cast<uint8_t>(d);
    st.dirs[d] = rest;
    st.hostRelative = false;
    return;
  }
  st.hostRelative = true;
  st.current = 2;
  if (st.roots[2].empty()) {
    for (int i = 0; i < 26; ++i) {
      if (!st.roots[i].empty()) {
        st.current = static_cast<uint8_t>(i);
        break;
      }
    }
  }
}

// Brings the map up to date with the setting in force.
DriveState& Map() {
  DriveState& st = State();
  const char* env = std::getenv("VESTRA_DRIVES");
  std::string key;
  if (env != nullptr && *env != '\0') {
    key = std::string("E") + env;
  } else if (st.programSet) {
    key = "P" + st.programSpec;
  } else {
    key = "D";
  }
  if (key == st.key) return st;
  st.key = key;
  for (auto& r : st.roots) r.clear();
  if (key[0] == 'D') {
    std::string cwd = NormalizeHost(StartupCwd());
    if (!StartupCwd().empty() && cwd != "/") st.roots[2] = cwd;
  } else {
    ParseSpec(std::string_view(key).substr(1), st.roots);
  }
  ResetCurrent(st);
  return st;
}

bool HasDrive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

// DOS treats NUL as the null device in any directory, with any extension.
bool IsNullDevice(std::string_view path) {
  size_t start = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (IsSep(path[i]) || (i == 1 && path[i] == ':')) start = i + 1;
  }
  std::string_view name = path.substr(start);
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  size_t dot = name.find('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return NameEqualsNoCase(name, "NUL");
}

std::string FoldedName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = static_cast<char>(detail::NameUpper(static_cast<uint8_t>(c)));
  return folded;
}

// The names of a directory by their upper-case form, kept while the
// directory is unchanged: a run that makes thousands of files in one
// directory (an archive unpacked) would otherwise read the whole directory
// again for every new name. A change of the directory's time stamp (or a
// new directory at the path) makes it read again; the files this program
// makes itself are added as it makes them.
struct DirectoryNames {
  dev_t device = 0;
  ino_t inode = 0;
  timespec changed{};
  std::unordered_map<std::string, std::vector<std::string>> byFolded;
};

struct DirectoryNameStore {
  std::mutex lock;
  std::unordered_map<std::string, DirectoryNames> cache;
};

// Never destroyed: exit procedures still open and delete files after the
// program's static objects are gone.
DirectoryNameStore& Store() {
  alignas(DirectoryNameStore) static unsigned char bytes[sizeof(DirectoryNameStore)];
  static DirectoryNameStore* store = ::new (bytes) DirectoryNameStore();
  return *store;
}
std::unordered_map<std::string, DirectoryNames>& DirectoryNameCache() {
  return Store().cache;
}

bool SameStamp(const DirectoryNames& d, const struct stat& st) {
  return d.device == st.st_dev && d.inode == st.st_ino && d.changed.tv_sec == st.st_mtim.tv_sec &&
         d.changed.tv_nsec == st.st_mtim.tv_nsec;
}

// The directory's names as they are now; null when it cannot be read.
const DirectoryNames* NamesOf(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return nullptr;
  auto& cache = DirectoryNameCache();
  auto it = cache.find(dir);
  if (it != cache.end() && SameStamp(it->second, st)) return &it->second;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return nullptr;
  DirectoryNames names;
  names.device = st.st_dev;
  names.inode = st.st_ino;
  names.changed = st.st_mtim;
  while (dirent* e = readdir(d)) names.byFolded[FoldedName(e->d_name)].emplace_back(e->d_name);
  closedir(d);
  for (auto& [folded, list] : names.byFolded) std::sort(list.begin(), list.end());
  if (cache.size() > 64) cache.clear();
  return &(cache[dir] = std::move(names));
}

// The first name (in byte order) of `dir` that equals `name` but for case.
std::string FindNoCase(const std::string& dir, const std::string& name) {
  std::lock_guard<std::mutex> hold(Store().lock);
  const DirectoryNames* names = NamesOf(dir);
  if (names == nullptr) return {};
  auto it = names->byFolded.find(FoldedName(name));
  return it == names->byFolded.end() ? std::string() : it->second.front();
}

// Appends the components to `base`, each matched case-insensitively when the
// exact name does not exist. Once a component is missing the rest is kept
// as given.
std::string Lookup(std::string base, const std::vector<std::string>& comps) {
  bool missing = false;
  for (const auto& c : comps) {
    std::string next = (base == "/" ? "" : base) + "/" + c;
    if (!missing) {
      struct stat st;
      if (lstat(next.c_str(), &st) != 0) {
        const std::string found = FindNoCase(base, c);
        if (found.empty()) {
          missing = true;
        } else {
          next = (base == "/" ? "" : base) + "/" + found;
        }
      }
    }
    base = std::move(next);
  }
  return base;
}

struct Split {
  bool ok = true;
  int drive = -1;    // DOS drive the name lies on, -1 for a host name
  std::string base;  // existing host directory the components start from
  std::vector<std::string> comps;
};

// Where a name lies: the starting host directory and the folded components.
Split Locate(std::string_view path) {
  DriveState& st = Map();
  Split out;
  if (HasDrive(path)) {
    int d = std::toupper(static_cast<unsigned char>(path[0])) - 'A';
    std::string_view rest = path.substr(2);
    out.drive = d;
    if (st.roots[d].empty()) {
      out.ok = false;
      return out;
    }
    out.base = st.roots[d];
    std::string full;
    if (rest.empty() || !IsSep(rest.front())) full = st.dirs[d] + "\\";
    full += rest;
    out.comps = SplitComponents(full);
    out.ok = Fold(out.comps, false);
    return out;
  }
  if (!path.empty() && path.front() == '/') {
    out.base = "/";
    out.comps = SplitComponents(path);
    Fold(out.comps, true);
    return out;
  }
  if (!path.empty() && path.front() == '\\') {
    out.drive = st.current;
    if (st.roots[st.current].empty()) {
      out.ok = false;
      return out;
    }
    out.base = st.roots[st.current];
    out.comps = SplitComponents(path);
    out.ok = Fold(out.comps, false);
    return out;
  }
  if (st.hostRelative) {
    out.base = "/";
    out.comps = SplitComponents(st.hostBase + "/" + std::string(path));
    Fold(out.comps, true);
    return out;
  }
  // A relative host name ("../shared/x.dat", "data/in.txt") climbs with ".."
  // as host names do, past the drive's root if need be; only DOS names (with a
  // backslash) keep DOS's rule that ".." stops at the root of the drive.
  if (path.find('\\') == std::string_view::npos && !st.roots[st.current].empty()) {
    std::string dir = st.roots[st.current];
    for (const auto& c : SplitComponents(st.dirs[st.current])) dir += "/" + c;
    out.base = "/";
    out.comps = SplitComponents(dir + "/" + std::string(path));
    Fold(out.comps, true);
    auto root = SplitComponents(st.roots[st.current]);
    Fold(root, true);
    if (out.comps.size() >= root.size() &&
        std::equal(root.begin(), root.end(), out.comps.begin())) {
      out.drive = st.current;
      out.base = st.roots[st.current];
      out.comps.erase(out.comps.begin(), out.comps.begin() + static_cast<long>(root.size()));
    }
    return out;
  }
  out.drive = st.current;
  out.base = st.roots[st.current];
  out.comps = SplitComponents(st.dirs[st.current] + "\\" + std::string(path));
  out.ok = Fold(out.comps, false);
  return out;
}

}  // namespace

namespace detail {

void NoteCreated(const std::string& host) {
  const size_t slash = host.find_last_of('/');
  if (slash == std::string::npos) return;
  const std::string dir = slash == 0 ? "/" : host.substr(0, slash);
  std::lock_guard<std::mutex> hold(Store().lock);
  auto& cache = DirectoryNameCache();
  auto it = cache.find(dir);
  struct stat st;
  if (it == cache.end()) return;
  if (stat(dir.c_str(), &st) != 0 || st.st_ino != it->second.inode) {
    cache.erase(it);
    return;
  }
  const std::string name = host.substr(slash + 1);
  std::vector<std::string>& list = it->second.byFolded[FoldedName(name)];
  if (std::find(list.begin(), list.end(), name) == list.end()) {
    list.insert(std::upper_bound(list.begin(), list.end(), name), name);
  }
  it->second.changed = st.st_mtim;
}

Resolved Resolve(std::string_view path) {
  Resolved r;
  // DOS names are ASCIIZ: nothing after a NUL byte belongs to the name.
  path = path.substr(0, path.find('\0'));
  if (IsNullDevice(path)) {
    r.isNull = true;
    r.host = "/dev/null";
    return r;
  }
  Split s = Locate(path);
  r.drive = s.drive;
  if (!s.ok || path.empty()) {
    r.error = kErrPathNotFound;
    return r;
  }
  r.host = Lookup(s.base, s.comps);
  return r;
}

uint16_t NotFoundError(const std::string& host) {
  size_t slash = host.find_last_of('/');
  std::string dir = slash == 0 || slash == std::string::npos ? "/" : host.substr(0, slash);
  struct stat st;
  if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return kErrFileNotFound;
  return kErrPathNotFound;
}

}  // namespace detail

void SetDriveMap(std::string_view spec) {
  DriveState& st = State();
  st.programSet = true;
  st.programSpec = std::string(spec);
}

std::string DriveRoot(char drive) {
  int d = std::toupper(static_cast<unsigned char>(drive)) - 'A';
  if (d < 0 || d >= 26) return {};
  return Map().roots[d];
}

bool IsDosPath(std::string_view path) {
  return HasDrive(path) || path.find('\\') != std::string_view::npos;
}

std::string HostPath(std::string_view path, uint16_t* error) {
  detail::Resolved r = detail::Resolve(path);
  if (error) *error = r.error;
  return r.error ? std::string() : r.host;
}

std::string DosPathOf(std::string_view hostPath) {
  DriveState& st = Map();
  std::string host = std::string(hostPath);
  if (host.empty() || host.front() != '/') host = st.hostBase + "/" + host;
  std::string rest;
  int d = DriveOfHost(st, NormalizeHost(host), &rest);
  if (d < 0) return {};
  return std::string(1, static_cast<char>('A' + d)) + ":\\" + rest;
}

std::string FullPath(std::string_view name) {
  DriveState& st = Map();
  Split s = Locate(name);
  if (!s.ok) return {};
  if (s.drive < 0) {
    std::string host;
    for (auto& c : s.comps) host += "/" + c;
    if (host.empty()) host = "/";
    std::string dos = DosPathOf(host);
    return dos.empty() ? host : dos;
  }
  (void)st;
  std::string out = std::string(1, static_cast<char>('A' + s.drive)) + ":\\";
  for (size_t i = 0; i < s.comps.size(); ++i) {
    if (i) out += "\\";
    out += s.comps[i];
  }
  return out;
}

uint8_t CurrentDrive() {
  return Map().current;
}

namespace {

bool MatchPart(std::string_view pat, std::string_view name) {
  // '*' matches any run, '?' one character or nothing at the end.
  size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pat.size() && pat[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pat.size() &&
               (pat[p] == '?' || detail::NameUpper(pat[p]) == detail::NameUpper(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pat.size() && (pat[p] == '*' || pat[p] == '?')) ++p;
  return p == pat.size();
}

// DOS matching: base and extension separately, so "*.*" matches every
// name and "*" only names without an extension.
bool MatchDos(std::string_view pattern, std::string_view name) {
  if (name == "." || name == "..") {
    return pattern == "*.*" || pattern == "*" || pattern == name || pattern == "????????.???";
  }
  auto split = [](std::string_view s, std::string_view& base, std::string_view& ext) {
    size_t dot = s.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
      base = s;
      ext = {};
    } else {
      base = s.substr(0, dot);
      ext = s.substr(dot + 1);
    }
  };
  std::string_view pb, pe, nb, ne;
  split(pattern, pb, pe);
  split(name, nb, ne);
  if (pattern.find('.') == std::string_view::npos) pe = {};
  return MatchPart(pb, nb) && MatchPart(pe, ne);
}

uint8_t AttributesOf(const std::string& name, const struct stat& st) {
  uint8_t a = 0;
  if (S_ISDIR(st.st_mode)) {
    a |= kAttrDirectory;
  } else {
    a |= kAttrArchive;
  }
  if ((st.st_mode & S_IWUSR) == 0) a |= kAttrReadOnly;
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") a |= kAttrHidden;
  return a;
}

Result FindStep(FindData& data) {
  while (!data.pending.empty()) {
    std::string name = std::move(data.pending.front());
    data.pending.erase(data.pending.begin());
    std::string host = data.directory + "/" + name;
    struct stat st;
    if (stat(host.c_str(), &st) != 0) continue;
    uint8_t a = AttributesOf(name, st);
    if ((a & kAttrDirectory) && !(data.searchAttributes & kAttrDirectory)) continue;
    if ((a & kAttrHidden) && !(data.searchAttributes & kAttrHidden)) continue;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    data.attributes = a;
    detail::ToDosDateTime(st.st_mtime, data.time, data.date);
    data.size = st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
    data.name = name;
    return {};
  }
  return Fail(kErrNoMoreFiles);
}

Result FindFirstHost(std::string_view pattern, uint8_t attributes, FindData& data) {
  data = FindData{};
  size_t cut = std::string_view::npos;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (IsSep(pattern[i]) || (i == 1 && pattern[i] == ':')) cut = i;
  }
  std::string dirPart;
  std::string_view namePart = pattern;
  if (cut != std::string_view::npos) {
    dirPart = std::string(pattern.substr(0, cut + 1));
    namePart = pattern.substr(cut + 1);
    if (dirPart.size() > 1 && IsSep(dirPart.back()) && !(dirPart.size() == 3 && dirPart[1] == ':'))
      dirPart.pop_back();
  } else {
    dirPart = ".";
  }
  if (namePart.empty()) return Fail(kErrNoMoreFiles);
  if (attributes == kAttrVolume) return Fail(kErrNoMoreFiles);  // no volume labels here
  detail::Resolved dir = detail::Resolve(dirPart);
  if (dir.error) return Fail(dir.error);
  struct stat st;
  if (stat(dir.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(kErrPathNotFound);
  DIR* d = opendir(dir.host.c_str());
  if (d == nullptr) return FailErrno(errno);
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (MatchDos(namePart, n)) names.push_back(std::move(n));
  }
  closedir(d);
  // "." and ".." exist only below a drive's root, as on DOS.
  std::string norm = NormalizeHost(dir.host);
  bool atRoot = norm == "/";
  for (auto& r : State().roots) atRoot = atRoot || (!r.empty() && r == norm);
  if (atRoot) {
    std::erase_if(names, [](const std::string& n) { return n == "." || n == ".."; });
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    bool ad = a == "." || a == "..", bd = b == "." || b == "..";
    if (ad != bd) return ad;
    return a < b;
  });
  data.pending = std::move(names);
  data.directory = dir.host;
  data.searchAttributes = attributes;
  data.pattern = std::string(namePart);
  return FindStep(data);
}

// The host directory and the DOS directory (relative to its drive) of a name.
Result DirectoryOf(std::string_view path, std::string& host) {
  detail::Resolved r = detail::Resolve(path);
  if (r.error || r.isNull) return Fail(kErrPathNotFound);
  struct stat st;
  if (stat(r.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(kErrPathNotFound);
  host = r.host;
  return {};
}

}  // namespace

namespace detail {

Result HostDirCall(const Call& call) {
  switch (call.function >> 8) {
    case kFnMakeDir >> 8: {
      Resolved r = Resolve(call.path);
      if (r.error) return Fail(r.error);
      if (r.isNull) return Fail(kErrAccessDenied);
      if (mkdir(r.host.c_str(), 0700) != 0) {
        if (errno == EEXIST) return Fail(kErrAccessDenied);
        if (errno == ENOENT || errno == ENOTDIR) return Fail(kErrPathNotFound);
        return FailErrno(errno);
      }
      OpenDirectoryToParentGroup(r.host);
      NoteCreated(r.host);
      return {};
    }
    case kFnRemoveDir >> 8: {
      Resolved r = Resolve(call.path);
      if (r.error) return Fail(r.error);
      struct stat st;
      if (r.isNull || stat(r.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Fail(kErrPathNotFound);
      DriveState& ds = Map();
      std::string norm = NormalizeHost(r.host);
      for (int d = 0; d < 26; ++d) {
        if (ds.roots[d].empty()) continue;
        std::string cur = ds.roots[d];
        if (!ds.dirs[d].empty()) {
          std::string rel = ds.dirs[d];
          std::replace(rel.begin(), rel.end(), '\\', '/');
          cur += "/" + rel;
        }
        if (cur == norm || ds.roots[d] == norm) return Fail(kErrRemoveCurrentDir);
      }
      if (rmdir(r.host.c_str()) != 0) {
        if (errno == ENOTEMPTY || errno == EEXIST || errno == EBUSY) return Fail(kErrAccessDenied);
        return FailErrno(errno);
      }
      return {};
    }
    case kFnChangeDir >> 8: {
      std::string host;
      if (HasDrive(call.path) &&
          Map().roots[std::toupper((unsigned char)call.path[0]) - 'A'].empty())
        return Fail(kErrPathNotFound);
      Result res = DirectoryOf(call.path, host);
      if (!res.ok()) return res;
      DriveState& st = Map();
      std::string rest;
      int d = DriveOfHost(st, NormalizeHost(host), &rest);
      if (d < 0) {
        st.hostBase = NormalizeHost(host);
        st.hostRelative = true;
        return {};
      }
      st.dirs[d] = rest;
      if (d == st.current) st.hostRelative = false;
      return {};
    }
    case kFnSetDrive >> 8: {
      DriveState& st = Map();
      if (call.value >= 26 || st.roots[call.value].empty()) return Fail(kErrInvalidDrive);
      st.current = static_cast<uint8_t>(call.value);
      st.hostRelative = false;
      Result res;
      res.value = 26;
      return res;
    }
    case kFnGetDrive >> 8: {
      Result res;
      res.value = Map().current;
      return res;
    }
    case kFnGetCurrentDir >> 8: {
      DriveState& st = Map();
      int d = call.value == 0 ? st.current : call.value - 1;
      if (d < 0 || d >= 26 || st.roots[d].empty()) return Fail(kErrInvalidDrive);
      if (auto* out = static_cast<std::string*>(call.buffer)) *out = st.dirs[d];
      return {};
    }
    case kFnFindFirst >> 8: {
      auto* data = static_cast<FindData*>(call.buffer);
      if (data == nullptr) return Fail(kErrInvalidFunction);
      return FindFirstHost(call.path, static_cast<uint8_t>(call.value), *data);
    }
    case kFnFindNext >> 8: {
      auto* data = static_cast<FindData*>(call.buffer);
      if (data == nullptr) return Fail(kErrInvalidFunction);
      return FindStep(*data);
    }
    default:
      return Fail(kErrInvalidFunction);
  }
}

}  // namespace detail

// ---- Public directory functions -------------------------------------------------

Result MakeDir(std::string_view path) {
  return detail::PathCall(kFnMakeDir, path);
}

Result RemoveDir(std::string_view path) {
  return detail::PathCall(kFnRemoveDir, path);
}

Result ChangeDir(std::string_view path) {
  return detail::PathCall(kFnChangeDir, path);
}

Result SetDrive(uint8_t drive) {
  Call c;
  c.function = kFnSetDrive;
  c.value = drive;
  return DosCall(c);
}

Result GetCurrentDir(uint8_t drive, std::string& out) {
  Call c;
  c.function = kFnGetCurrentDir;
  c.value = drive;
  c.buffer = &out;
  return DosCall(c);
}

Result FindFirst(std::string_view pattern, uint8_t attributes, FindData& data) {
  Call c;
  c.function = kFnFindFirst;
  c.path = pattern;
  c.value = attributes;
  c.buffer = &data;
  return DosCall(c);
}

Result FindNext(FindData& data) {
  Call c;
  c.function = kFnFindNext;
  c.buffer = &data;
  return DosCall(c);
}

}  // namespace platform::dos
