// Format files: a format's name and field list on disk.
#include "qel/format_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qel {

namespace dos = platform::dos;

namespace {

constexpr char kBanner[] = "QEL format file - VESTRA data exchanger";
static_assert(sizeof(kBanner) - 1 == kFormatBannerLength - 1);
constexpr std::array<uint8_t, 3> kSignature = {'Q', 'E', 'L'};
constexpr std::array<uint8_t, 6> kVersion10 = {0x81, 0, 0, 0, 0, 0};

void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
uint16_t GetU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Reads exactly `count` bytes; a failed or short read is false.
bool ReadExactly(dos::Handle handle, void* buffer, uint32_t count) {
  const dos::Result r = dos::Read(handle, buffer, count);
  return r.ok() && r.value == count;
}

dos::Result OpenShared(std::string_view name, bool forReading) {
  if (forReading) return dos::Open(name, dos::kAccessRead | dos::kShareDenyNone);
  return dos::Create(name);
}

}  // namespace

void FormatHeader::EncodeTo(uint8_t* out) const {
  std::memset(out, 0, kEncodedLength);
  std::memcpy(out, signature.data(), signature.size());
  std::memcpy(out + 3, version.data(), version.size());
  PutU16(out + 9, conversionIndex);
  const size_t length = std::min(name.size(), kMaxFormatName);
  out[11] = static_cast<uint8_t>(length);
  std::memcpy(out + 12, name.data(), length);
  PutU16(out + 52, fieldCount);
}

void FormatHeader::DecodeFrom(const uint8_t* in) {
  std::memcpy(signature.data(), in, signature.size());
  std::memcpy(version.data(), in + 3, version.size());
  conversionIndex = GetU16(in + 9);
  const size_t length = std::min<size_t>(in[11], kMaxFormatName);
  name.assign(reinterpret_cast<const char*>(in + 12), length);
  fieldCount = GetU16(in + 52);
}

bool FormatHeader::HasSignature() const {
  return signature == kSignature;
}

std::unique_ptr<FormatFile> FormatFile::Open(std::string_view name, bool forReading) {
  if (name.empty()) return nullptr;
  const dos::Result r = OpenShared(name, forReading);
  if (!r.ok()) return nullptr;
  return std::make_unique<FormatFile>(Key{}, std::string(name), static_cast<dos::Handle>(r.value));
}

FormatFile::~FormatFile() {
  if (handle_ != dos::kNoHandle) dos::Close(handle_);
}

bool FormatFile::ReadHeader() {
  problem_ = "it is not a format file (no format header)";
  const dos::Result end = dos::Seek(handle_, 0, dos::kSeekEnd);
  if (!end.ok()) problem_ = "it cannot be read (" + std::string(dos::DosErrorText(end.error)) + ")";
  if (!end.ok() || end.value < static_cast<int64_t>(kFormatTrailerLength)) return false;
  uint8_t trailer[kFormatTrailerLength];
  const dos::Result at = dos::Seek(handle_, end.value - kFormatTrailerLength, dos::kSeekStart);
  if (!at.ok() || !ReadExactly(handle_, trailer, sizeof trailer)) return false;
  const int32_t position = static_cast<int32_t>(GetU32(trailer));
  if (position < 0) return false;
  uint8_t raw[FormatHeader::kEncodedLength];
  const dos::Result seek = dos::Seek(handle_, position, dos::kSeekStart);
  if (!seek.ok() || !ReadExactly(handle_, raw, sizeof raw)) return false;
  headerPosition_ = position;
  fileSize_ = end.value;
  header_.DecodeFrom(raw);
  problem_.clear();
  return true;
}

bool FormatFile::LoadFormat(ExchangerState& state) {
  if (!ReadHeader()) return false;
  const int64_t listBytes = fileSize_ - static_cast<int64_t>(kFormatTrailerLength) -
                            (int64_t{headerPosition_} + int64_t{FormatHeader::kEncodedLength});
  if (int64_t{header_.fieldCount} * 2 > listBytes) {
    problem_ = "its header counts " + std::to_string(header_.fieldCount) +
               " fields, more than the file holds";
    return false;
  }
  state.formatFields.emplace();
  FormatFieldList& fields = *state.formatFields;
  const uint32_t wanted = uint32_t{header_.fieldCount} * 2;
  std::vector<uint8_t> raw(wanted);
  bool complete = true;
  if (wanted > 0) {
    const dos::Result r = dos::Read(handle_, raw.data(), wanted);
    const uint32_t got = r.ok() ? static_cast<uint32_t>(r.value) : 0;
    for (uint32_t i = 0; i + 1 < got; i += 2) fields.push_back(GetU16(&raw[i]));
    complete = r.ok() && got == wanted;
  }
  if (!complete) {
    problem_ = "its field list cannot be read";
    return false;
  }
  state.formatName = header_.name;
  state.formatSelection = 0;
  return true;
}

bool FormatFile::WriteAll(const void* data, uint32_t count) {
  const dos::Result r = dos::Write(handle_, data, count);
  return r.ok() && r.value == count;
}

bool FormatFile::SaveFormat(const ExchangerState& state) {
  const FormatFieldList empty;
  const FormatFieldList& fields = state.formatFields ? *state.formatFields : empty;
  if (fields.size() > 0xFFFF) return false;

  dos::Close(handle_);
  handle_ = dos::kNoHandle;
  const dos::Result created = OpenShared(fileName_, false);
  if (!created.ok()) return false;
  handle_ = static_cast<dos::Handle>(created.value);

  uint8_t banner[kFormatBannerLength];
  std::memset(banner, ' ', sizeof banner);
  std::memcpy(banner, kBanner, sizeof(kBanner) - 1);
  banner[kFormatBannerLength - 1] = 0x1A;
  if (!WriteAll(banner, sizeof banner)) return false;

  header_ = FormatHeader{};
  header_.signature = kSignature;
  header_.version = kVersion10;
  header_.conversionIndex = state.conversionIndex;
  header_.name = state.formatName.substr(0, kMaxFormatName);
  header_.fieldCount = static_cast<uint16_t>(fields.size());
  headerPosition_ = static_cast<int32_t>(kFormatBannerLength);

  // Header, field ids and trailer go out in one write each, as laid out.
  uint8_t raw[FormatHeader::kEncodedLength];
  header_.EncodeTo(raw);
  if (!WriteAll(raw, sizeof raw)) return false;
  if (!fields.empty()) {
    std::vector<uint8_t> ids(fields.size() * 2);
    for (size_t i = 0; i < fields.size(); ++i) PutU16(&ids[i * 2], fields[i]);
    if (!WriteAll(ids.data(), static_cast<uint32_t>(ids.size()))) return false;
  }
  uint8_t trailer[kFormatTrailerLength];
  PutU32(trailer, static_cast<uint32_t>(headerPosition_));
  return WriteAll(trailer, sizeof trailer);
}

bool IsFormatFile(std::string_view fileName, uint16_t filter, uint16_t selectedIdentifier) {
  if (filter == kListEveryFile) return true;
  std::unique_ptr<FormatFile> file = FormatFile::Open(fileName, true);
  if (!file) return false;
  return file->ReadHeader() && file->Header().HasSignature() &&
         (filter == 0 || selectedIdentifier == filter);
}

bool IsFormatFile(std::string_view fileName, uint16_t filter, const ExchangerState& state) {
  const ConversionType* type = state.SelectedConversionType();
  return IsFormatFile(fileName, filter, type ? type->Identifier() : uint16_t{0});
}

bool SaveEveryFieldFormat(std::string_view name, size_t fieldCount) {
  ExchangerState state;
  state.formatName = std::string(kEveryFieldFormatName);
  FormatFieldList fields;
  for (size_t i = 1; i < fieldCount && i <= 0xFFFF; ++i) fields.push_back(static_cast<uint16_t>(i));
  state.formatFields = std::move(fields);
  const std::unique_ptr<FormatFile> file = FormatFile::Open(name, false);
  return file != nullptr && file->SaveFormat(state);
}

}  // namespace qel
