// Writes a qel format file byte for byte, for tests that drive the real qel
// with a format of their own: the banner, the header, the field ids, and the
// header's position at the end.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace e2e {

inline void Put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}

inline void WriteFormat(const std::string& path, const std::string& name,
                        const std::vector<uint16_t>& ids) {
  std::string bytes = "QEL format file - VESTRA data exchanger";
  bytes.resize(39, ' ');
  bytes.push_back('\x1A');
  bytes += "QEL";
  bytes += std::string("\x81\0\0\0\0\0", 6);
  Put16(bytes, 0);
  bytes.push_back(static_cast<char>(name.size()));
  bytes += name;
  bytes.append(40 - name.size(), '\0');
  Put16(bytes, static_cast<uint16_t>(ids.size()));
  for (uint16_t id : ids) Put16(bytes, id);
  bytes += std::string("\x28\0\0\0", 4);
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace e2e
