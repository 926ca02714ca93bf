// Method 0: stored data is copied as it stands.
#include "installer/unzip_methods.h"

namespace installer {

DecodeStatus CopyStored(BitReader& in, OutputWindow& out) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  while (in.NextBytes(data, size)) {
    if (!out.Append(data, size)) return DecodeStatus::kWriteFailed;
  }
  return DecodeStatus::kComplete;
}

}  // namespace installer
