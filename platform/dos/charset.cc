// Code page text as UTF-8 through iconv.
#include "platform/dos/charset.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace platform::dos {

struct CharsetToUtf8::State {
  iconv_t cd = reinterpret_cast<iconv_t>(-1);
};

CharsetToUtf8::CharsetToUtf8(const std::string& charset) : state_(std::make_unique<State>()) {
  state_->cd = iconv_open("UTF-8", charset.c_str());
}

CharsetToUtf8::~CharsetToUtf8() {
  if (Usable()) iconv_close(state_->cd);
}

bool CharsetToUtf8::Usable() const {
  return state_->cd != reinterpret_cast<iconv_t>(-1);
}

bool CharsetToUtf8::Convert(std::string_view text, std::string& utf8) {
  utf8.clear();
  if (!Usable()) return false;
  iconv(state_->cd, nullptr, nullptr, nullptr, nullptr);
  std::vector<char> in(text.begin(), text.end());
  // A byte of a single-byte code page is at most 3 bytes of UTF-8.
  std::vector<char> out(text.size() * 4 + 4);
  char* inPtr = in.data();
  size_t inLeft = in.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  if (iconv(state_->cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1))
    return false;
  utf8.assign(out.data(), out.size() - outLeft);
  return true;
}

}  // namespace platform::dos
