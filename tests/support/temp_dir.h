// A fresh directory under the system's temporary directory for one test,
// removed with everything in it at the end, read-only entries included.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // With a trailing "/", ready to have a file name appended.
  std::string Dir() const { return path_ + "/"; }
  std::string operator/(std::string_view name) const { return Dir() + std::string(name); }

 private:
  std::string path_;
};

}  // namespace testsupport
