// Reading the installer's help file and laying out its topics.
#include "installer/helpfile.h"

#include <algorithm>

namespace installer {

namespace dos = platform::dos;

namespace {

uint16_t Word(std::string_view in, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(in[at]) | static_cast<uint8_t>(in[at + 1])
                                                                  << 8);
}

uint32_t Long(std::string_view in, size_t at) {
  return static_cast<uint32_t>(Word(in, at)) | static_cast<uint32_t>(Word(in, at + 2)) << 16;
}

void PutWord(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

void PutLong(std::string& out, uint32_t value) {
  PutWord(out, static_cast<uint16_t>(value & 0xFFFF));
  PutWord(out, static_cast<uint16_t>(value >> 16));
}

// Reads exactly `count` bytes at `offset`; false on an error or a short read.
bool ReadExactly(dos::Handle handle, int64_t offset, std::string& out, size_t count) {
  out.assign(count, '\0');
  if (count == 0) return true;
  const dos::Result r = dos::ReadAt(handle, offset, out.data(), static_cast<uint32_t>(count));
  return r.ok() && r.value == static_cast<int64_t>(count);
}

// Builds pages of lines from the control codes of a topic text.
class TopicBuilder {
 public:
  explicit TopicBuilder(int linesPerPage) : linesPerPage_(linesPerPage) {
    topic_.pages.emplace_back();
    topic_.pages.back().lines.emplace_back();
  }

  // False once the topic has no room for more.
  bool NewLine() {
    HelpPage& page = topic_.pages.back();
    if (linesPerPage_ > 0 && static_cast<int>(page.lines.size()) >= linesPerPage_) {
      return NewPage();
    }
    page.lines.emplace_back();
    column_ = 0;
    return true;
  }

  bool NewPage() {
    if (static_cast<int>(topic_.pages.size()) >= kHelpMaxPages) return false;
    topic_.pages.emplace_back();
    topic_.pages.back().lines.emplace_back();
    column_ = 0;
    return true;
  }

  void ToggleAttribute(uint8_t code) {
    if (!attributes_.empty() && attributes_.back() == code) {
      attributes_.pop_back();
    } else if (static_cast<int>(attributes_.size()) < kHelpMaxAttributes) {
      attributes_.push_back(code);
    }
  }

  void PendingReference(uint16_t target) {
    pendingTarget_ = target;
    hasPending_ = true;
  }

  void ToggleReference() {
    if (inReference_) {
      inReference_ = false;
      currentRef_ = -1;
      return;
    }
    inReference_ = true;
    if (hasPending_ && static_cast<int>(topic_.crossRefs.size()) < kHelpMaxCrossRefs) {
      HelpCrossRef ref;
      ref.topic = pendingTarget_;
      ref.page = static_cast<int>(topic_.pages.size()) - 1;
      ref.line = static_cast<int>(topic_.pages.back().lines.size()) - 1;
      ref.column = column_;
      topic_.crossRefs.push_back(ref);
      currentRef_ = static_cast<int>(topic_.crossRefs.size()) - 1;
    }
    hasPending_ = false;
  }

  void Character(char c) {
    std::vector<HelpSpan>& spans = topic_.pages.back().lines.back().spans;
    const uint8_t attribute = attributes_.empty() ? 0 : attributes_.back();
    if (spans.empty() || spans.back().attribute != attribute ||
        spans.back().reference != inReference_ || spans.back().crossRef != currentRef_) {
      spans.push_back(HelpSpan{{}, attribute, inReference_, currentRef_});
    }
    spans.back().text.push_back(c);
    ++column_;
    if (currentRef_ >= 0) ++topic_.crossRefs[currentRef_].length;
  }

  HelpTopic Take() { return std::move(topic_); }

 private:
  int linesPerPage_;
  HelpTopic topic_;
  std::vector<uint8_t> attributes_;
  bool inReference_ = false;
  bool hasPending_ = false;
  uint16_t pendingTarget_ = 0;
  int currentRef_ = -1;
  int column_ = 0;
};

}  // namespace

void HelpHeader::EncodeTo(std::string& out) const {
  out.append(kHelpSignature);
  PutWord(out, topicCount);
  PutWord(out, maxTopicLength);
  PutWord(out, indexCount);
  PutWord(out, nameTableLength);
  out.push_back(static_cast<char>(reserved12));
  out.push_back(static_cast<char>(indexWidth));
  out.push_back(static_cast<char>(textWidth));
  for (const uint8_t b : reserved15) out.push_back(static_cast<char>(b));
  for (const uint8_t b : nibbleTable) out.push_back(static_cast<char>(b));
}

bool HelpHeader::DecodeFrom(std::string_view in) {
  if (in.size() < kEncodedLength || in.substr(0, 4) != kHelpSignature) return false;
  topicCount = Word(in, 4);
  maxTopicLength = Word(in, 6);
  indexCount = Word(in, 8);
  nameTableLength = Word(in, 10);
  reserved12 = static_cast<uint8_t>(in[12]);
  indexWidth = static_cast<uint8_t>(in[13]);
  textWidth = static_cast<uint8_t>(in[14]);
  for (size_t i = 0; i < reserved15.size(); ++i) reserved15[i] = static_cast<uint8_t>(in[15 + i]);
  for (size_t i = 0; i < nibbleTable.size(); ++i) nibbleTable[i] = static_cast<uint8_t>(in[18 + i]);
  return true;
}

void HelpTopicEntry::EncodeTo(std::string& out) const {
  PutLong(out, offset);
  PutWord(out, length);
}

bool HelpTopicEntry::DecodeFrom(std::string_view in) {
  if (in.size() < kEncodedLength) return false;
  offset = Long(in, 0);
  length = Word(in, 4);
  return true;
}

uint8_t NameLengthByte(size_t length) {
  return static_cast<uint8_t>(~length & 0xFF);
}

size_t NameLengthOf(uint8_t nameByte) {
  return static_cast<uint8_t>(~nameByte) & 0x7F;
}

std::string UnpackTopic(std::string_view packed, const std::array<uint8_t, 16>& nibbleTable,
                        size_t limit) {
  std::string text;
  const size_t nibbles = packed.size() * 2;
  const auto nibble = [&](size_t i) {
    const auto byte = static_cast<uint8_t>(packed[i / 2]);
    return i % 2 == 0 ? byte & 0x0F : byte >> 4;
  };
  size_t i = 0;
  while (i < nibbles && text.size() < limit) {
    const int n = nibble(i++);
    if (n < 15) {
      text.push_back(static_cast<char>(nibbleTable[n]));
    } else {
      if (i + 2 > nibbles) break;
      const int low = nibble(i++);
      const int high = nibble(i++);
      text.push_back(static_cast<char>(low | high << 4));
    }
  }
  return text;
}

std::string HelpLine::Text() const {
  std::string text;
  for (const HelpSpan& span : spans) text += span.text;
  return text;
}

HelpTopic LayoutTopic(std::string_view text, int linesPerPage) {
  TopicBuilder builder(linesPerPage);
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    bool room = true;
    switch (c) {
      case kHelpEnd:
        return builder.Take();
      case 1:
      case 2:
      case 3:
        builder.ToggleAttribute(c);
        break;
      case kHelpCrossRef:
        if (i + 2 >= text.size()) return builder.Take();
        builder.PendingReference(Word(text, i + 1));
        i += 2;
        break;
      case kHelpRefText:
        builder.ToggleReference();
        break;
      case kHelpNewPage:
        room = builder.NewPage();
        break;
      case kHelpNewLine:
        room = builder.NewLine();
        break;
      default:
        builder.Character(static_cast<char>(c));
    }
    if (!room) break;
  }
  return builder.Take();
}

HelpTopic MessageTopic(int number, HelpTopicStatus status, std::string_view text) {
  HelpTopic topic = LayoutTopic(text, 0);
  topic.number = number;
  topic.status = status;
  return topic;
}

HelpFile::~HelpFile() {
  Close();
}

void HelpFile::Close() {
  if (handle_ != dos::kNoHandle) dos::Close(handle_);
  handle_ = dos::kNoHandle;
  names_.clear();
  index_.clear();
  header_ = HelpHeader();
}

HelpOpenStatus HelpFile::OpenInstallHelp(const SearchPlaces& places) {
  std::string path;
  if (!FindOnPath(kHelpFileName, path, places)) return HelpOpenStatus::kNotFound;
  return Open(path);
}

HelpOpenStatus HelpFile::Open(std::string_view path) {
  Close();
  const uint8_t mode =
      dos::DosVersion().major >= 3 ? dos::kAccessRead | dos::kShareDenyWrite : dos::kAccessRead;
  const dos::Result opened = dos::Open(path, mode);
  if (!opened.ok()) {
    return opened.error == dos::kErrFileNotFound || opened.error == dos::kErrPathNotFound
               ? HelpOpenStatus::kNotFound
               : HelpOpenStatus::kNotOpenable;
  }
  handle_ = static_cast<dos::Handle>(opened.value);
  const auto fail = [this](HelpOpenStatus status) {
    Close();
    return status;
  };

  const dos::Result end = dos::Seek(handle_, 0, dos::kSeekEnd);
  if (!end.ok()) return fail(HelpOpenStatus::kNotOpenable);
  fileSize_ = end.value;

  std::string bytes;
  if (!ReadExactly(handle_, 0, bytes, std::min<int64_t>(fileSize_, HelpHeader::kEncodedLength))) {
    return fail(HelpOpenStatus::kNotOpenable);
  }
  if (!header_.DecodeFrom(bytes)) return fail(HelpOpenStatus::kBadFile);

  // Everything up to the end of the topic table must lie inside the file.
  const int64_t topics = header_.topicCount;
  const int64_t namesAt = HelpHeader::kEncodedLength + 2 * topics;
  const int64_t indexAt = namesAt + header_.nameTableLength;
  topicTableOffset_ = indexAt + 2 * int64_t{header_.indexCount};
  if (topicTableOffset_ + int64_t{HelpTopicEntry::kEncodedLength} * topics > fileSize_) {
    return fail(HelpOpenStatus::kBadFile);
  }

  std::string offsets;
  std::string nameTable;
  std::string index;
  if (!ReadExactly(handle_, HelpHeader::kEncodedLength, offsets, 2 * topics) ||
      !ReadExactly(handle_, namesAt, nameTable, header_.nameTableLength) ||
      !ReadExactly(handle_, indexAt, index, 2 * size_t{header_.indexCount})) {
    return fail(HelpOpenStatus::kNotOpenable);
  }

  names_.assign(topics, std::string());
  for (int64_t t = 0; t < topics; ++t) {
    const uint16_t at = Word(offsets, 2 * t);
    if (at == kNoName) continue;
    if (at >= nameTable.size()) return fail(HelpOpenStatus::kBadFile);
    const size_t length = NameLengthOf(static_cast<uint8_t>(nameTable[at]));
    if (at + 1 + length > nameTable.size()) return fail(HelpOpenStatus::kBadFile);
    std::string& name = names_[t];
    for (size_t i = 0; i < length; ++i) name.push_back(static_cast<char>(~nameTable[at + 1 + i]));
  }
  index_.clear();
  for (size_t i = 0; i < header_.indexCount; ++i) index_.push_back(Word(index, 2 * i));
  return HelpOpenStatus::kOpen;
}

std::string HelpFile::TopicName(int topic) const {
  if (topic < 1 || topic > static_cast<int>(names_.size())) return {};
  return names_[topic - 1];
}

HelpTopicStatus HelpFile::ReadTopicText(int topic, std::string& text) {
  text.clear();
  if (handle_ == dos::kNoHandle || topic < 1 || topic > header_.topicCount) {
    return HelpTopicStatus::kAbsent;
  }
  std::string bytes;
  HelpTopicEntry entry;
  if (!ReadExactly(handle_,
                   topicTableOffset_ + int64_t{HelpTopicEntry::kEncodedLength} * (topic - 1), bytes,
                   HelpTopicEntry::kEncodedLength) ||
      !entry.DecodeFrom(bytes)) {
    return HelpTopicStatus::kDamaged;
  }
  if (entry.offset == HelpTopicEntry::kAbsent) return HelpTopicStatus::kAbsent;
  if (int64_t{entry.offset} + entry.length > fileSize_ ||
      !ReadExactly(handle_, entry.offset, bytes, entry.length)) {
    return HelpTopicStatus::kDamaged;
  }
  // The viewer's topic buffer holds maxTopicLength bytes; nothing beyond it is shown.
  text = UnpackTopic(bytes, header_.nibbleTable, header_.maxTopicLength);
  return HelpTopicStatus::kShown;
}

HelpTopic HelpFile::ReadTopic(int topic, int linesPerPage) {
  std::string text;
  const HelpTopicStatus status = ReadTopicText(topic, text);
  HelpTopic result;
  switch (status) {
    case HelpTopicStatus::kShown:
      result = LayoutTopic(text, linesPerPage);
      break;
    case HelpTopicStatus::kAbsent:
      result = MessageTopic(topic, status, kNoHelpText);
      break;
    case HelpTopicStatus::kDamaged:
      result = MessageTopic(topic, status, kDamagedHelpText);
      break;
  }
  result.number = topic;
  result.status = status;
  result.name = TopicName(topic);
  return result;
}

}  // namespace installer
