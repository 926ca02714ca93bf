// Who holds a table or file, in words.
#include "util/lock_holder.h"

#include <set>
#include <vector>

#include "platform/dos/dos.h"

namespace util {

namespace dos = platform::dos;

std::string HolderPhrase(std::string_view file) {
  std::vector<std::string> files = {std::string(file)};
  const size_t slash = file.find_last_of("/\\:");
  const std::string_view base = slash == std::string_view::npos ? file : file.substr(slash + 1);
  if (base.find('.') == std::string_view::npos) {
    files = {std::string(file) + ".DAT", std::string(file) + ".IX"};
  }
  std::set<int> seen;
  std::vector<std::string> named;
  for (const std::string& each : files) {
    for (const dos::LockHolder& holder : dos::LocalLockHolders(each)) {
      if (!seen.insert(holder.pid).second) continue;
      std::string one = std::to_string(holder.pid);
      if (!holder.program.empty()) one += " (" + holder.program + ")";
      named.push_back(std::move(one));
    }
  }
  if (named.empty()) return "at another station";
  std::string phrase = named.size() == 1 ? "by process " : "by processes ";
  for (size_t i = 0; i < named.size(); ++i) {
    if (i > 0) phrase += i + 1 == named.size() ? " and " : ", ";
    phrase += named[i];
  }
  return phrase;
}

}  // namespace util
