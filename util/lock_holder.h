// Who holds a table or file, in words for a message: the processes of this
// machine that the system names, else another station.
#pragma once

#include <string>
#include <string_view>

namespace util {

// "by process 4242 (qel)", "by processes 4242 (qel) and 4250 (rmtool)", or,
// when no process of this machine is seen holding it, "at another station".
// `file` is a file, or a table's name without extension (its .DAT and .IX
// files are looked at).
std::string HolderPhrase(std::string_view file);

}  // namespace util
