// Helpers shared by the patient database tests: the fixture tables and their
// listings, and temporary data directories.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace patientdb::testing {

inline const std::string kFixtureDir = "../shared/fixtures/tables/patient/";

// What a fixture listing says about a table: the checksum of every live
// record and every key's entries as (record number, key text).
struct Listing {
  std::map<int32_t, uint16_t> checksums;
  std::map<int, std::vector<std::pair<int32_t, std::string>>> keys;
};

inline std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

inline Listing ReadListing(const std::string& path) {
  Listing listing;
  std::ifstream in(path);
  std::string line;
  int key = 0;
  while (std::getline(in, line)) {
    int32_t recNo = 0;
    unsigned checksum = 0;
    int keyNr = 0;
    if (std::sscanf(line.c_str(), "record %d: checksum %x", &recNo, &checksum) == 2) {
      listing.checksums[recNo] = static_cast<uint16_t>(checksum);
      key = 0;
    } else if (std::sscanf(line.c_str(), "key %d entries", &keyNr) == 1) {
      key = keyNr;
      listing.keys[key];
    } else if (key > 0) {
      std::istringstream fields(line);
      int position = 0, length = 0;
      std::string hex;
      if (fields >> position >> recNo >> length) {
        if (length > 0) fields >> hex;
        listing.keys[key].emplace_back(recNo, FromHex(hex));
      }
    }
  }
  return listing;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

using testsupport::TempDir;

}  // namespace patientdb::testing
