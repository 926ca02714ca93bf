// Text of a single-byte code page as UTF-8, through the C library's
// character set conversion: the code pages spreadsheets save CSV files in
// besides UTF-8 and Windows-1252.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform::dos {

class CharsetToUtf8 {
 public:
  // `charset` as the C library names it ("WINDOWS-1250", "ISO-8859-2").
  explicit CharsetToUtf8(const std::string& charset);
  ~CharsetToUtf8();
  CharsetToUtf8(const CharsetToUtf8&) = delete;
  CharsetToUtf8& operator=(const CharsetToUtf8&) = delete;

  // False when the C library does not know the character set.
  bool Usable() const;
  // The text as UTF-8; false when a byte has no character in the set.
  bool Convert(std::string_view text, std::string& utf8);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform::dos
