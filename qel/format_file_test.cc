#include "qel/format_file.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/dos/fault.h"
#include "qel/test_support.h"

namespace qel {
namespace {

using qel::testing::ReadHostFile;
using qel::testing::TempDir;
using qel::testing::WriteHostFile;
namespace dos = platform::dos;

// The bytes of a format file as the layout gives them.
std::string FormatBytes(std::string_view name, uint16_t conversionIndex,
                        const std::vector<uint16_t>& ids) {
  std::string bytes = "QEL format file - VESTRA data exchanger";
  bytes.push_back('\x1A');
  std::string header(54, '\0');
  header.replace(0, 3, "QEL");
  header[3] = '\x81';
  header[9] = static_cast<char>(conversionIndex & 0xFF);
  header[10] = static_cast<char>(conversionIndex >> 8);
  header[11] = static_cast<char>(name.size());
  header.replace(12, name.size(), name);
  header[52] = static_cast<char>(ids.size() & 0xFF);
  header[53] = static_cast<char>(ids.size() >> 8);
  bytes += header;
  for (uint16_t id : ids) {
    bytes.push_back(static_cast<char>(id & 0xFF));
    bytes.push_back(static_cast<char>(id >> 8));
  }
  bytes += std::string("\x28\0\0\0", 4);
  return bytes;
}

bool Save(const std::string& path, const ExchangerState& state) {
  std::unique_ptr<FormatFile> file = FormatFile::Open(path, false);
  return file && file->SaveFormat(state);
}

TEST(FormatFileTest, EmptyFormatIs98Bytes) {
  TempDir dir;
  ExchangerState state;
  state.formatName = "New Format";
  state.formatFields.emplace();
  ASSERT_TRUE(Save(dir / "EMPTY.FMT", state));
  const std::string bytes = ReadHostFile(dir / "EMPTY.FMT");
  EXPECT_EQ(bytes.size(), 98u);
  EXPECT_EQ(bytes, FormatBytes("New Format", 0, {}));
}

TEST(FormatFileTest, FortyCharacterNameFillsTheNameField) {
  TempDir dir;
  ExchangerState state;
  state.formatName = std::string(40, 'N');
  state.formatFields = FormatFieldList{7, 0, 300};
  state.conversionIndex = 2;
  ASSERT_TRUE(Save(dir / "LONG.FMT", state));
  const std::string bytes = ReadHostFile(dir / "LONG.FMT");
  EXPECT_EQ(bytes, FormatBytes(std::string(40, 'N'), 2, {7, 0, 300}));
  // The name runs up to the last two header bytes, which still hold N.
  EXPECT_EQ(static_cast<uint8_t>(bytes[40 + 11]), 40);
  EXPECT_EQ(bytes.substr(40 + 52, 2), std::string("\x03\x00", 2));
}

TEST(FormatFileTest, LongerNamesAreCutTo40) {
  TempDir dir;
  ExchangerState state;
  state.formatName = std::string(45, 'x');
  state.formatFields.emplace();
  ASSERT_TRUE(Save(dir / "CUT.FMT", state));
  EXPECT_EQ(ReadHostFile(dir / "CUT.FMT"), FormatBytes(std::string(40, 'x'), 0, {}));
}

TEST(FormatFileTest, SavedFormatLoadsBack) {
  TempDir dir;
  ExchangerState saved;
  saved.formatName = "Patients";
  saved.formatFields = FormatFieldList{3, 1, 0, 65535, 2};
  ASSERT_TRUE(Save(dir / "P.FMT", saved));

  ExchangerState loaded;
  loaded.formatSelection = 4;
  std::unique_ptr<FormatFile> file = FormatFile::Open(dir / "P.FMT", true);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->LoadFormat(loaded));
  EXPECT_EQ(loaded.formatName, "Patients");
  EXPECT_EQ(*loaded.formatFields, *saved.formatFields);
  EXPECT_EQ(loaded.formatSelection, 0);
}

TEST(FormatFileTest, HeaderIsFoundThroughTheTrailer) {
  // A header that is not at 40: junk in front, trailer pointing at it.
  TempDir dir;
  std::string bytes = FormatBytes("Moved", 0, {5});
  std::string header = bytes.substr(40, 54 + 2);
  std::string file = std::string(100, '#') + header;
  file += std::string("\x64\0\0\0", 4);  // 100
  WriteHostFile(dir / "MOVED.FMT", file);
  ExchangerState state;
  std::unique_ptr<FormatFile> f = FormatFile::Open(dir / "MOVED.FMT", true);
  ASSERT_TRUE(f && f->LoadFormat(state));
  EXPECT_EQ(state.formatName, "Moved");
  EXPECT_EQ(*state.formatFields, FormatFieldList{5});
  EXPECT_EQ(f->HeaderPosition(), 100);
}

TEST(FormatFileTest, BadFilesAreNeitherLoadedNorListed) {
  const std::string good = FormatBytes("Good", 0, {1, 2});
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"shorter than the trailer", "QEL"},
      {"header past the end", good.substr(0, good.size() - 4) + std::string("\xF0\0\0\0", 4)},
      {"negative header position", good.substr(0, good.size() - 4) + "\xFF\xFF\xFF\xFF"},
      {"header cut short", good.substr(0, 60) + std::string("\x28\0\0\0", 4)},
  };
  TempDir dir;
  for (const Case& c : cases) {
    WriteHostFile(dir / "BAD.FMT", c.bytes);
    EXPECT_FALSE(IsFormatFile(dir / "BAD.FMT", 0, 1)) << c.what;
    ExchangerState state;
    state.formatName = "Before";
    std::unique_ptr<FormatFile> file = FormatFile::Open(dir / "BAD.FMT", true);
    ASSERT_TRUE(file) << c.what;
    EXPECT_FALSE(file->LoadFormat(state)) << c.what;
    EXPECT_EQ(state.formatName, "Before") << c.what;
    EXPECT_FALSE(state.formatFields.has_value()) << c.what;
  }
}

TEST(FormatFileTest, HeaderCountingMoreFieldsThanTheFileHoldsIsNotLoaded) {
  // N says 5, but only one id and the trailer follow the header: read as
  // they stand, the trailer's bytes would become field ids.
  TempDir dir;
  std::string bytes = FormatBytes("Cut", 0, {9, 8, 7, 6, 5});
  bytes = bytes.substr(0, 94 + 2) + std::string("\x28\0\0\0", 4);
  WriteHostFile(dir / "CUT.FMT", bytes);
  ExchangerState state;
  state.formatName = "Before";
  std::unique_ptr<FormatFile> file = FormatFile::Open(dir / "CUT.FMT", true);
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->LoadFormat(state));
  EXPECT_FALSE(state.formatFields.has_value());
  EXPECT_EQ(state.formatName, "Before");
  EXPECT_EQ(file->Problem(), "its header counts 5 fields, more than the file holds");
}

TEST(FormatFileTest, ShortReadOfTheFieldListKeepsWhatWasRead) {
  TempDir dir;
  WriteHostFile(dir / "OK.FMT", FormatBytes("Ok", 0, {9, 8, 7}));
  ExchangerState state;
  std::unique_ptr<FormatFile> file = FormatFile::Open(dir / "OK.FMT", true);
  ASSERT_TRUE(file);
  dos::FaultInjector fault;
  fault.ShortenCall(dos::kFnRead, 3, 2);  // trailer, header, then the ids
  EXPECT_FALSE(file->LoadFormat(state));
  EXPECT_EQ(state.formatFields, (FormatFieldList{9}));
  EXPECT_EQ(file->Problem(), "its field list cannot be read");
}

TEST(FormatFileTest, SignatureAndFilterDecideTheListing) {
  TempDir dir;
  WriteHostFile(dir / "OK.FMT", FormatBytes("A", 0, {}));
  std::string unsigned_ = FormatBytes("A", 0, {});
  unsigned_[40] = 'X';
  WriteHostFile(dir / "NOSIG.FMT", unsigned_);
  WriteHostFile(dir / "TEXT.TXT", "\"a\",\"b\"\r\n");

  EXPECT_TRUE(IsFormatFile(dir / "OK.FMT", 0, 1));
  EXPECT_TRUE(IsFormatFile(dir / "OK.FMT", 1, 1));   // filter = selected identifier
  EXPECT_FALSE(IsFormatFile(dir / "OK.FMT", 2, 1));  // another type's filter
  EXPECT_FALSE(IsFormatFile(dir / "NOSIG.FMT", 0, 1));
  EXPECT_FALSE(IsFormatFile(dir / "TEXT.TXT", 0, 1));
  EXPECT_FALSE(IsFormatFile(dir / "MISSING.FMT", 0, 1));
  EXPECT_TRUE(IsFormatFile(dir / "MISSING.FMT", kListEveryFile, 1));  // not looked at
}

TEST(FormatFileTest, OpenFailsForAnEmptyNameOrAMissingFile) {
  TempDir dir;
  EXPECT_FALSE(FormatFile::Open("", true));
  EXPECT_FALSE(FormatFile::Open("", false));
  EXPECT_FALSE(FormatFile::Open(dir / "MISSING.FMT", true));
  EXPECT_FALSE(FormatFile::Open(dir / "NO/SUCH/DIR.FMT", false));
}

TEST(FormatFileTest, FailedWriteIsReported) {
  TempDir dir;
  ExchangerState state;
  state.formatName = "F";
  state.formatFields = FormatFieldList{1, 2};
  for (int n = 1; n <= 4; ++n) {
    dos::FaultInjector fault;
    fault.FailCall(dos::kFnWrite, n, dos::kErrAccessDenied);
    EXPECT_FALSE(Save(dir / "F.FMT", state)) << "write " << n;
  }
  dos::FaultInjector fault;
  fault.ShortenCall(dos::kFnWrite, 2, 10);
  EXPECT_FALSE(Save(dir / "F.FMT", state));
}

TEST(FieldDisplayNameTest, UnknownIdsGetAPlaceholder) {
  exchange::FieldNameList names;
  names.Append("Chart Number");
  EXPECT_EQ(FieldDisplayName(&names, 0), "* Blank Field *");
  EXPECT_EQ(FieldDisplayName(&names, 1), "Chart Number");
  EXPECT_EQ(FieldDisplayName(&names, 2), "* Unknown Field 2 *");
  EXPECT_EQ(FieldDisplayName(nullptr, 1), "* Unknown Field 1 *");
}

}  // namespace
}  // namespace qel
