#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "vestra-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a temporary directory from " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests leave read-only files and directories behind; give them back to
  // the owner first, without following a link out of the directory.
  fs::recursive_directory_iterator it(path_, ignored), end;
  while (!ignored && it != end) {
    if (!it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    ignored.clear();
    it.increment(ignored);
  }
  fs::remove_all(path_, ignored);
}

}  // namespace testsupport
