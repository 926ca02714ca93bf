// Warnings for patient data open to other users.
#include "patientdb/file_access.h"

#include <sys/stat.h>

#include <algorithm>

#include "patientdb/audit_log.h"
#include "platform/dos/dos.h"

namespace patientdb {
namespace {

namespace dos = platform::dos;

// The lambda takes unsigned char because std::toupper is undefined for negative values, which a
// plain char above 127 can be.
std::string Upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// Files that hold patient data: a table's data, index and dialog files, a
// rebuild's save file, kept-aside data files and its log of dropped records.
bool HoldsPatientData(std::string_view name) {
  // Matching ignores case, so chart__2.dat counts like CHART__2.DAT. The string must stay a named
  // local, since ext below is a view into it.
  const std::string upper = Upper(name);
  if (upper == kAuditLogName) return true;
  const size_t dot = upper.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string_view ext = std::string_view(upper).substr(dot + 1);
  if (ext == "DAT" || ext == "IX" || ext == "DIA" || ext == "SAV" || ext == "MSG") return true;
  // Also accepts D and exactly two digits: D07 passes, D7 and D007 do not.
  return ext.size() == 3 && ext[0] == 'D' && std::isdigit(static_cast<unsigned char>(ext[1])) &&
         std::isdigit(static_cast<unsigned char>(ext[2]));
}

// "can be read", "can be written", "can be read and written"; empty when
// neither.
std::string OpenTo(uint32_t mode) {
  // Looks only at the bits for others, never the group's: 0640 gives an empty text, 0644 "can be
  // read".
  const bool read = (mode & S_IROTH) != 0;
  const bool write = (mode & S_IWOTH) != 0;
  if (read && write) return "can be read and written";
  if (read) return "can be read";
  if (write) return "can be written";
  return "";
}

std::string WarningFor(const std::string& shownName, const std::string& path) {
  const dos::HostOwnership o = dos::DescribeOwnership(path);
  // An empty result means nothing to report; callers drop it, so unknown ownership and anything
  // but a regular file pass silently.
  if (!o.known || !S_ISREG(o.mode)) return "";
  const std::string open = OpenTo(o.mode);
  if (open.empty()) return "";
  return shownName + " " + open + " by other users: chmod o-rwx " + dos::HostPath(path);
}

}  // namespace

std::vector<std::string> OpenToOthersWarnings(std::string_view dirPrefix) {
  std::vector<std::string> names;
  dos::FindData found;
  const std::string prefix(dirPrefix);
  for (dos::Result r = dos::FindFirst(prefix + "*.*", dos::kAttrReadOnly | dos::kAttrHidden, found);
       r.ok(); r = dos::FindNext(found))
    if (HoldsPatientData(found.name)) names.push_back(found.name);
  // Sorting makes the order of the warnings independent of the order in which the directory search
  // returns names.
  std::sort(names.begin(), names.end());
  std::vector<std::string> warnings;
  for (const std::string& name : names)
    if (std::string line = WarningFor(name, prefix + name); !line.empty())
      warnings.push_back(std::move(line));
  return warnings;
}

std::vector<std::string> TableOpenToOthersWarnings(std::string_view name) {
  std::string base(name);
  const size_t sep = base.find_last_of("\\/:");
  const size_t dot = base.find_last_of('.');
  // Cuts an extension only when the dot follows the last separator: data.old\Chart__2 stays whole,
  // data\Chart__2.DAT loses .DAT.
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) base.resize(dot);
  const std::string shown = sep == std::string::npos ? base : base.substr(sep + 1);
  std::vector<std::string> warnings;
  for (const char* ext : {".DAT", ".IX", ".DIA", ".SAV"})
    if (std::string line = WarningFor(shown + ext, base + ext); !line.empty())
      warnings.push_back(std::move(line));
  return warnings;
}

std::string DirectoryOpenToOthers(std::string_view dataDir) {
  // An empty name stands for the current directory.
  const std::string dir = dataDir.empty() ? std::string(".") : std::string(dataDir);
  const dos::HostOwnership o = dos::DescribeOwnership(dir);
  // Unlike the file check, this counts the execute bit too, so mode 0751 warns: others could enter
  // the directory without listing it.
  if (!o.known || (o.mode & S_IRWXO) == 0) return "";
  // Trailing slashes are trimmed below, but a lone "/" is kept.
  std::string host = dos::HostPath(dir);
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  return "The data directory " + host + " is open to other users (" + dos::ModeText(o.mode) +
         "): chmod o-rwx " + host;
}

std::string GroupNeeded(std::string_view path) {
  const dos::HostOwnership o = dos::DescribeOwnership(path.empty() ? "." : path);
  // Owners and group members get no hint, as the group cannot be what keeps them out.
  if (!o.known || o.isOwner || o.inGroup) return "";
  // The leading space lets a caller append the result directly to its message, even when empty.
  return " (it belongs to the group " + o.group + ", which the user " + dos::UserName() +
         " is not in)";
}

}  // namespace patientdb
