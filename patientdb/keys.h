// Key texts of the patient tables: the order-preserving number encodings
// the key builders are made of, and the record checksum every patient
// record carries in its last two bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "patientdb/bytes.h"

namespace patientdb {

// The int32 big-endian with the top bit inverted, so that texts compare as
// the numbers do: LongKey(-1) < LongKey(0) < LongKey(1).
std::string LongKey(int32_t n);
// The same, appended to a kept key.
void AppendLongKey(std::string& key, int32_t n);

// Every byte complemented, then padded with FFh up to `width`: reverses the
// order of fixed-width texts (DescKey(LongKey(d), 4) puts the latest first).
std::string DescKey(std::string_view s, int width);

// XOR of the little-endian words 0 .. L/2-2 of a record of L bytes, i.e. of
// every word before the checksum word itself.
uint16_t RecordChecksum(Bytes record);
// Stores the checksum in the last two bytes.
void SetRecordChecksum(MutableBytes record);
bool RecordChecksumMatches(Bytes record);

// Upper case by the country case map (code page 437 letters included).
std::string UpCase(std::string_view s);
// Trim(first) + " " + Trim(second), the form of the name keys and of a
// physician's display name.
std::string JoinNames(std::string_view first, std::string_view second);
// The same, appended to a kept text.
void AppendJoinedNames(std::string& text, std::string_view first, std::string_view second);
// Pad with blanks to exactly `width` characters, cutting longer texts.
std::string FitText(std::string_view s, size_t width);

}  // namespace patientdb
