// The help source parser and the help file writer.
#include "installer/helpfile_compiler.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "installer/helpfile.h"
#include "util/text.h"

namespace installer {

namespace {

// A number of the source (decimal, 1..65535 for topics).
bool ParseNumber(std::string_view text, int& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> SplitBlanks(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

bool IsControlCode(int c) {
  return c <= kHelpRefText || c == kHelpNewPage || c == kHelpNewLine;
}

class Parser {
 public:
  Parser(HelpSource& result, std::vector<HelpCompileError>& errors)
      : result_(result), errors_(errors) {}

  void Line(int number, std::string_view line) {
    lineNumber_ = number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("@@")) {
      Text(line.substr(1));
    } else if (line.starts_with("@")) {
      Directive(line.substr(1));
    } else {
      Text(line);
    }
  }

  void Finish() {
    EndTopic();
    std::sort(
        result_.topics.begin(), result_.topics.end(),
        [](const HelpSourceTopic& a, const HelpSourceTopic& b) { return a.number < b.number; });
    for (const auto& [line, target] : references_) {
      if (!Defined(target))
        Error(line,
              "cross-reference to topic " + std::to_string(target) + ", which is not defined");
    }
    if (!indexGiven_) {
      for (const HelpSourceTopic& topic : result_.topics) {
        if (topic.hasName) result_.index.push_back(topic.number);
      }
      return;
    }
    for (const auto& [line, entry] : indexEntries_) {
      const HelpSourceTopic* topic = Find(entry);
      if (topic == nullptr) {
        Error(line, "index entry " + std::to_string(entry) + " is not a defined topic");
      } else if (!topic->hasName) {
        Error(line, "index entry " + std::to_string(entry) + " has no name to show");
      } else {
        result_.index.push_back(static_cast<uint16_t>(entry));
      }
    }
  }

 private:
  void Error(int line, std::string message) { errors_.push_back({line, std::move(message)}); }
  void Error(std::string message) { Error(lineNumber_, std::move(message)); }

  const HelpSourceTopic* Find(int number) const {
    for (const HelpSourceTopic& topic : result_.topics) {
      if (topic.number == number) return &topic;
    }
    return nullptr;
  }
  bool Defined(int number) const { return Find(number) != nullptr; }

  void Directive(std::string_view line) {
    if (line.starts_with("#")) return;  // a comment
    const std::vector<std::string_view> words = SplitBlanks(line);
    const std::string_view name = words.empty() ? std::string_view() : words[0];
    if (name == "topic") {
      TopicDirective(line, words);
    } else if (name == "page") {
      if (skipping_) return;
      if (!inTopic_) return Error("@page outside a topic");
      pages_.emplace_back();
    } else if (name == "index") {
      indexGiven_ = true;
      for (size_t i = 1; i < words.size(); ++i) {
        int entry = 0;
        if (!ParseNumber(words[i], entry) || entry < 1 || entry > 0xFFFF) {
          Error("index entry \"" + std::string(words[i]) + "\" is not a topic number");
        } else {
          indexEntries_.emplace_back(lineNumber_, entry);
        }
      }
    } else if (name == "width") {
      int width = 0;
      if (inTopic_ || !result_.topics.empty()) return Error("@width must come before the topics");
      if (words.size() != 2 || !ParseNumber(words[1], width) || width < 1 || width > 255) {
        return Error("@width needs a number of columns from 1 to 255");
      }
      result_.textWidth = width;
    } else {
      Error("unknown directive @" + std::string(name));
    }
  }

  void TopicDirective(std::string_view line, const std::vector<std::string_view>& words) {
    EndTopic();
    // The text of a topic in error is skipped, so that it adds no errors of its own.
    skipping_ = true;
    int number = 0;
    if (words.size() < 2 || !ParseNumber(words[1], number) || number < 1 || number > 0xFFFF) {
      Error("@topic needs a topic number from 1 to 65535");
      return;
    }
    if (Defined(number)) {
      Error("topic " + std::to_string(number) + " is defined twice");
      return;
    }
    skipping_ = false;
    HelpSourceTopic topic;
    topic.number = static_cast<uint16_t>(number);
    topic.line = lineNumber_;
    // The name is the rest of the line after the number, blanks kept inside.
    const size_t nameAt = static_cast<size_t>(words[1].data() - line.data()) + words[1].size();
    topic.name = util::TrimText(line.substr(nameAt));
    topic.hasName = !topic.name.empty();
    if (topic.name.size() > kHelpMaxNameLength) {
      Error("topic name longer than " + std::to_string(kHelpMaxNameLength) + " characters");
      topic.name.resize(kHelpMaxNameLength);
    }
    current_ = std::move(topic);
    inTopic_ = true;
    pages_.assign(1, {});
    crossRefs_ = 0;
  }

  void EndTopic() {
    if (!inTopic_) return;
    inTopic_ = false;
    std::vector<std::string>& last = pages_.back();
    while (!last.empty() && last.back().empty()) last.pop_back();
    if (static_cast<int>(pages_.size()) > kHelpMaxPages) {
      Error(current_.line, "topic " + std::to_string(current_.number) + " has more than " +
                               std::to_string(kHelpMaxPages) + " pages");
    }
    if (crossRefs_ > kHelpMaxCrossRefs) {
      Error(current_.line, "topic " + std::to_string(current_.number) + " has more than " +
                               std::to_string(kHelpMaxCrossRefs) + " cross-references");
    }
    std::string text;
    for (size_t p = 0; p < pages_.size(); ++p) {
      if (p > 0) text.push_back(static_cast<char>(kHelpNewPage));
      for (size_t l = 0; l < pages_[p].size(); ++l) {
        if (l > 0) text.push_back(static_cast<char>(kHelpNewLine));
        text += pages_[p][l];
      }
    }
    text.push_back(static_cast<char>(kHelpEnd));
    current_.text = std::move(text);
    result_.topics.push_back(std::move(current_));
  }

  // A line of a topic as it is being encoded.
  struct EncodedLine {
    std::string bytes;
    int width = 0;  // characters it shows
    bool inReference = false;
  };

  void Text(std::string_view line) {
    if (skipping_) return;
    if (!inTopic_) {
      if (!util::TrimText(line).empty()) Error("text outside a topic");
      return;
    }
    EncodedLine out;
    size_t i = 0;
    while (i < line.size()) {
      const char c = line[i];
      if (c == '}' && out.inReference) {
        out.bytes.push_back(static_cast<char>(kHelpRefText));
        out.inReference = false;
        ++i;
        continue;
      }
      if (c != '{') {
        Plain(c, out);
        ++i;
        continue;
      }
      if (i + 1 < line.size() && line[i + 1] == '{') {
        Plain('{', out);
        i += 2;
        continue;
      }
      const size_t close = line.find_first_of("}|", i + 1);
      if (close == std::string_view::npos) {
        Error("\"{\" without \"}\"; write {{ for a brace");
        return;
      }
      if (!Markup(line.substr(i + 1, close - i - 1), line[close] == '|', out)) return;
      i = close + 1;
    }
    if (out.inReference) {
      Error("cross-reference not closed with \"}\" on its line");
      return;
    }
    if (out.width > result_.textWidth) {
      Error("line is " + std::to_string(out.width) + " characters wide; the text width is " +
            std::to_string(result_.textWidth));
    }
    pages_.back().push_back(std::move(out.bytes));
  }

  void Plain(char c, EncodedLine& out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32) {
      Error("control character " + std::to_string(byte) + " in the text; write {#n} instead");
      return;
    }
    out.bytes.push_back(c);
    ++out.width;
  }

  // What lies between "{" and "}" or "|": the target of a cross-reference
  // (closed by "|"), a character code (#n) or a text attribute (1 to 3).
  // False after an error, which ends the line.
  bool Markup(std::string_view inside, bool opensReference, EncodedLine& out) {
    int value = 0;
    if (opensReference) {
      if (out.inReference) {
        Error("a cross-reference inside a cross-reference");
        return false;
      }
      if (!ParseNumber(inside, value) || value < 1 || value > 0xFFFF) {
        Error("cross-reference \"" + std::string(inside) + "\" does not name a topic number");
        return false;
      }
      out.bytes.push_back(static_cast<char>(kHelpCrossRef));
      out.bytes.push_back(static_cast<char>(value & 0xFF));
      out.bytes.push_back(static_cast<char>(value >> 8));
      out.bytes.push_back(static_cast<char>(kHelpRefText));
      references_.emplace_back(lineNumber_, value);
      ++crossRefs_;
      out.inReference = true;
    } else if (inside.starts_with("#")) {
      if (!ParseNumber(inside.substr(1), value) || value < 0 || value > 255 ||
          IsControlCode(value)) {
        Error("{" + std::string(inside) +
              "} is not a character code from 6 to 255 "
              "other than 12 and 13");
        return false;
      }
      out.bytes.push_back(static_cast<char>(value));
      ++out.width;
    } else if (inside == "1" || inside == "2" || inside == "3") {
      out.bytes.push_back(static_cast<char>(inside[0] - '0'));
    } else {
      Error("unknown markup {" + std::string(inside) + "}");
      return false;
    }
    return true;
  }

  HelpSource& result_;
  std::vector<HelpCompileError>& errors_;
  int lineNumber_ = 0;
  bool inTopic_ = false;
  bool skipping_ = false;
  HelpSourceTopic current_;
  std::vector<std::vector<std::string>> pages_;  // encoded lines of the current topic
  int crossRefs_ = 0;
  std::vector<std::pair<int, int>> references_;  // (line, target)
  bool indexGiven_ = false;
  std::vector<std::pair<int, int>> indexEntries_;  // (line, topic)
};

void PutWord(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

}  // namespace

bool ParseHelpSource(std::string_view source, HelpSource& result,
                     std::vector<HelpCompileError>& errors) {
  result = HelpSource();
  const size_t errorsBefore = errors.size();
  Parser parser(result, errors);
  int number = 0;
  size_t start = 0;
  while (start < source.size()) {
    size_t end = source.find('\n', start);
    if (end == std::string_view::npos) end = source.size();
    parser.Line(++number, source.substr(start, end - start));
    start = end + 1;
  }
  parser.Finish();
  return errors.size() == errorsBefore;
}

std::array<uint8_t, 16> ChooseNibbleTable(const std::vector<std::string_view>& texts) {
  std::array<int64_t, 256> counts{};
  for (const std::string_view text : texts) {
    for (const char c : text) ++counts[static_cast<uint8_t>(c)];
  }
  std::array<int, 256> order;
  for (int i = 0; i < 256; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return counts[a] > counts[b]; });
  std::array<uint8_t, 16> table{};
  for (int i = 0; i < 15; ++i) table[i] = static_cast<uint8_t>(order[i]);
  return table;
}

std::string PackTopic(std::string_view text, const std::array<uint8_t, 16>& nibbleTable) {
  std::vector<uint8_t> nibbles;
  for (const char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    const auto found = std::find(nibbleTable.begin(), nibbleTable.begin() + 15, byte);
    if (found != nibbleTable.begin() + 15) {
      nibbles.push_back(static_cast<uint8_t>(found - nibbleTable.begin()));
    } else {
      nibbles.push_back(15);
      nibbles.push_back(byte & 0x0F);
      nibbles.push_back(byte >> 4);
    }
  }
  std::string packed;
  for (size_t i = 0; i < nibbles.size(); i += 2) {
    // An odd last nibble is padded; it unpacks after the end code and is never shown.
    const uint8_t high = i + 1 < nibbles.size() ? nibbles[i + 1] : 0;
    packed.push_back(static_cast<char>(nibbles[i] | high << 4));
  }
  return packed;
}

namespace {

using TopicsByNumber = std::map<int, const HelpSourceTopic*>;

// The topic names as the file holds them: an offset word per topic number
// (kNoName for a topic without one), and the names, each a length byte and
// its bytes inverted.
struct NameTable {
  std::string offsets;
  std::string names;
  size_t widest = 0;  // the longest name, the topic index's width
};

NameTable BuildNameTable(const TopicsByNumber& byNumber, int topicCount,
                         std::vector<HelpCompileError>& errors) {
  NameTable table;
  for (int t = 1; t <= topicCount; ++t) {
    const auto found = byNumber.find(t);
    if (found == byNumber.end() || !found->second->hasName) {
      PutWord(table.offsets, kNoName);
      continue;
    }
    const std::string& name = found->second->name;
    if (name.size() > kHelpMaxNameLength) {
      errors.push_back(
          {found->second->line, "topic name longer than " + std::to_string(kHelpMaxNameLength)});
      continue;
    }
    if (table.names.size() >= kNoName) {
      errors.push_back({found->second->line, "the topic names take more than 65535 bytes"});
      break;
    }
    PutWord(table.offsets, static_cast<uint16_t>(table.names.size()));
    table.names.push_back(static_cast<char>(NameLengthByte(name.size())));
    for (const char c : name) table.names.push_back(static_cast<char>(~c));
    table.widest = std::max(table.widest, name.size());
  }
  return table;
}

// Every topic's text packed, at its number less one (empty where no topic
// has the number); `longest` is what the viewer must unpack into.
std::vector<std::string> PackTopics(const TopicsByNumber& byNumber, int topicCount,
                                    const std::array<uint8_t, 16>& nibbleTable, size_t& longest,
                                    std::vector<HelpCompileError>& errors) {
  std::vector<std::string> packed(topicCount);
  longest = 0;
  for (const auto& [number, topic] : byNumber) {
    packed[number - 1] = PackTopic(topic->text, nibbleTable);
    if (topic->text.size() > 0xFFFF || packed[number - 1].size() > 0xFFFF) {
      errors.push_back(
          {topic->line, "topic " + std::to_string(number) + " is longer than 65535 bytes"});
    }
    // Big enough for the viewer that unpacks in place, over its packed bytes.
    longest = std::max({longest, topic->text.size(), packed[number - 1].size()});
  }
  return packed;
}

// Header, name offsets, names, topic index, the topic table and the packed texts.
void WriteHelpFile(const HelpHeader& header, const NameTable& names,
                   const std::vector<uint16_t>& index, const TopicsByNumber& byNumber,
                   const std::vector<std::string>& packed, std::string& file) {
  header.EncodeTo(file);
  file += names.offsets;
  file += names.names;
  for (const uint16_t entry : index) PutWord(file, entry);
  const int topicCount = static_cast<int>(packed.size());
  uint64_t textAt = file.size() + uint64_t{HelpTopicEntry::kEncodedLength} * topicCount;
  for (int t = 1; t <= topicCount; ++t) {
    HelpTopicEntry entry;
    if (byNumber.count(t) != 0) {
      entry.offset = static_cast<uint32_t>(textAt);
      entry.length = static_cast<uint16_t>(packed[t - 1].size());
      textAt += packed[t - 1].size();
    }
    entry.EncodeTo(file);
  }
  for (const std::string& text : packed) file += text;
}

}  // namespace

bool EncodeHelpFile(const HelpSource& source, std::string& file,
                    std::vector<HelpCompileError>& errors) {
  const size_t errorsBefore = errors.size();
  file.clear();

  TopicsByNumber byNumber;
  for (const HelpSourceTopic& topic : source.topics) byNumber[topic.number] = &topic;
  const int topicCount = byNumber.empty() ? 0 : byNumber.rbegin()->first;

  std::vector<std::string_view> texts;
  for (const HelpSourceTopic& topic : source.topics) texts.push_back(topic.text);
  HelpHeader header;
  header.nibbleTable = ChooseNibbleTable(texts);

  const NameTable names = BuildNameTable(byNumber, topicCount, errors);
  if (names.names.size() > 0xFFFF)
    errors.push_back({0, "the topic names take more than 65535 bytes"});
  if (source.index.size() > 0xFFFF)
    errors.push_back({0, "the topic index has more than 65535 entries"});
  size_t longest = 0;
  const std::vector<std::string> packed =
      PackTopics(byNumber, topicCount, header.nibbleTable, longest, errors);
  if (errors.size() != errorsBefore) return false;

  header.topicCount = static_cast<uint16_t>(topicCount);
  header.maxTopicLength = static_cast<uint16_t>(longest);
  header.indexCount = static_cast<uint16_t>(source.index.size());
  header.nameTableLength = static_cast<uint16_t>(names.names.size());
  header.indexWidth = static_cast<uint8_t>(std::min<size_t>(names.widest, 255));
  header.textWidth = static_cast<uint8_t>(std::clamp(source.textWidth, 0, 255));
  WriteHelpFile(header, names, source.index, byNumber, packed, file);
  return true;
}

}  // namespace installer
