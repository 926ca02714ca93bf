// Whole files of the host, read and written byte for byte, for tests that
// set up or look at what a program left behind.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

// The file's bytes; empty when it cannot be read.
std::string ReadHostFile(const std::string& path);
// Makes the file hold exactly these bytes.
void WriteHostFile(const std::string& path, std::string_view bytes);

}  // namespace testsupport
