// The installer's help file "Install.HLP": reading its tables and topics and
// turning a topic into pages of lines that the help window draws.
//
// Layout (all numbers little-endian), parts back to back:
//   header (34 bytes, HelpHeader)
//   name offsets: one word per topic, offset into the name table, FFFFh = no name
//   name table: per name a byte b (length = (NOT b) AND 7Fh), then the
//     characters, each stored inverted
//   topic index: one word per entry, the topic numbers in display order
//   topic table: per topic 6 bytes (HelpTopicEntry), offset FFFFFFFFh = absent
//   compressed topic texts, anywhere after the tables
// A topic text is packed into nibbles, low nibble first: 0..14 stand for the
// header's nibble table, 15 is followed by two nibbles (low half first) that
// give a literal byte. The unpacked text carries the control codes below.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "installer/batchfiles.h"
#include "platform/dos/dos.h"

namespace installer {

inline constexpr std::string_view kHelpFileName = "Install.HLP";
inline constexpr std::string_view kHelpSignature = "OPH1";

// Control codes of an unpacked topic text.
enum HelpCode : uint8_t {
  kHelpEnd = 0,         // end of the topic
  kHelpAttribute1 = 1,  // 1..3 switch a text attribute on or off
  kHelpAttribute3 = 3,
  kHelpCrossRef = 4,  // followed by the target topic (word), then 5, text, 5
  kHelpRefText = 5,   // start or end of a cross-reference text
  kHelpNewPage = 12,
  kHelpNewLine = 13,
};

// Limits of one topic as the help window keeps it; more are ignored.
inline constexpr int kHelpMaxPages = 20;
inline constexpr int kHelpMaxCrossRefs = 50;
inline constexpr int kHelpMaxAttributes = 4;  // depth of the attribute stack

// What the installer's screens show around the help window.
inline constexpr std::array<std::string_view, 3> kHelpAlertLines = {
    "Could not open help file:", "Install.HLP", "No Help Available"};
inline constexpr std::string_view kHelpStatusText =
    "Use TAB and ENTER to select topic,  F1=Index,  ALT-F1=Previous,  ESC=Quit";
inline constexpr std::string_view kHelpIndexTitle = " Topic Index ";
inline constexpr std::string_view kNoHelpText = "There is no help for this topic.";
inline constexpr std::string_view kDamagedHelpText =
    "This help topic cannot be read: the help file is damaged.";

struct HelpHeader {
  static constexpr size_t kEncodedLength = 34;

  uint16_t topicCount = 0;                // N; topics are numbered 1..N
  uint16_t maxTopicLength = 0;            // longest unpacked topic text: the topic buffer's size
  uint16_t indexCount = 0;                // M, entries of the topic index
  uint16_t nameTableLength = 0;           // bytes of the name table
  uint8_t reserved12 = 0;                 // not used by the viewer
  uint8_t indexWidth = 0;                 // width of the topic index column (the longest name)
  uint8_t textWidth = 0;                  // width of the topic text in characters
  std::array<uint8_t, 3> reserved15{};    // not used by the viewer
  std::array<uint8_t, 16> nibbleTable{};  // characters of nibbles 0..14; the 16th unused

  void EncodeTo(std::string& out) const;
  // False when the input is short or does not start with the signature.
  bool DecodeFrom(std::string_view in);
};

struct HelpTopicEntry {
  static constexpr size_t kEncodedLength = 6;
  static constexpr uint32_t kAbsent = 0xFFFFFFFF;

  uint32_t offset = kAbsent;  // file offset of the packed text
  uint16_t length = 0;        // packed length in bytes

  void EncodeTo(std::string& out) const;
  bool DecodeFrom(std::string_view in);
};

inline constexpr uint16_t kNoName = 0xFFFF;

// The name byte for a name of `length` (0..127) characters.
uint8_t NameLengthByte(size_t length);
// Length of a name from its name byte; bit 7 plays no part.
size_t NameLengthOf(uint8_t nameByte);

// Unpacks a topic text; stops when the packed bytes are used up, at an
// escape cut short, or when `limit` bytes have come out.
std::string UnpackTopic(std::string_view packed, const std::array<uint8_t, 16>& nibbleTable,
                        size_t limit);

// A run of characters drawn alike.
struct HelpSpan {
  std::string text;
  uint8_t attribute = 0;   // 0 normal, else the text attribute 1..3 on top of the stack
  bool reference = false;  // drawn in the cross-reference colour
  int crossRef = -1;       // the selectable reference it belongs to, -1 for none
};
struct HelpLine {
  std::vector<HelpSpan> spans;
  std::string Text() const;  // the characters of all spans
};
struct HelpPage {
  std::vector<HelpLine> lines;
};
struct HelpCrossRef {
  uint16_t topic = 0;  // target topic
  int page = 0;        // where its text starts: page, line, 0-based column
  int line = 0;
  int column = 0;
  int length = 0;  // characters of its text
};

enum class HelpTopicStatus {
  kShown,    // the topic's own text
  kAbsent,   // no such topic: the page says so
  kDamaged,  // its entry or text could not be read: the page says so
};

struct HelpTopic {
  int number = 0;
  std::string name;
  HelpTopicStatus status = HelpTopicStatus::kShown;
  std::vector<HelpPage> pages;  // at least one
  std::vector<HelpCrossRef> crossRefs;
};

// Lays out an unpacked text: control codes applied, a new page after
// `linesPerPage` lines (0: only at code 12), at most kHelpMaxPages pages and
// kHelpMaxCrossRefs selectable references.
HelpTopic LayoutTopic(std::string_view text, int linesPerPage);

// A one-page topic holding one line of text, for what cannot be shown.
HelpTopic MessageTopic(int number, HelpTopicStatus status, std::string_view text);

enum class HelpOpenStatus {
  kOpen,
  kNotFound,     // no such file on the search path
  kNotOpenable,  // found but DOS refused to open or read it
  kBadFile,      // not a help file, or its tables are cut short or point past its end
};

// An open help file: header, names and topic index in memory, the topic
// table and texts read when a topic is asked for. Closes on destruction.
class HelpFile {
 public:
  HelpFile() = default;
  ~HelpFile();
  HelpFile(const HelpFile&) = delete;
  HelpFile& operator=(const HelpFile&) = delete;

  // Opens and checks the file at `path` (read-only, others may not write).
  HelpOpenStatus Open(std::string_view path);
  // Looks for "Install.HLP" with FindOnPath and opens it.
  HelpOpenStatus OpenInstallHelp(const SearchPlaces& places = SearchPlaces::OfProcess());
  void Close();

  const HelpHeader& header() const { return header_; }
  int topicCount() const { return header_.topicCount; }
  // The topic numbers of the topic index, in display order.
  const std::vector<uint16_t>& index() const { return index_; }
  // A topic's name; empty when it has none or there is no such topic.
  std::string TopicName(int topic) const;

  // The unpacked text of a topic.
  HelpTopicStatus ReadTopicText(int topic, std::string& text);
  // The topic laid out for the window; for an absent or unreadable topic a
  // page saying so, never another topic's text.
  HelpTopic ReadTopic(int topic, int linesPerPage);

 private:
  platform::dos::Handle handle_ = platform::dos::kNoHandle;
  int64_t fileSize_ = 0;
  int64_t topicTableOffset_ = 0;
  HelpHeader header_;
  std::vector<std::string> names_;  // per topic, 0-based
  std::vector<uint16_t> index_;
};

}  // namespace installer
