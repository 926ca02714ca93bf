// Helpers shared by the exchanger's tests: a temporary directory and whole
// files read and written on the host.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "tests/support/host_files.h"
#include "tests/support/temp_dir.h"

namespace qel::testing {

using testsupport::TempDir;

using testsupport::ReadHostFile;
using testsupport::WriteHostFile;

}  // namespace qel::testing
