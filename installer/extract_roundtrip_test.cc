// Round trips through archives made by the legacy-method writer: each
// method and each of its options, decoded through the whole extractor and
// straight from memory in chunks of every awkward size; and damaged data.
#include <gtest/gtest.h>

#include <filesystem>

#include "installer/extract.h"
#include "installer/extract_test_util.h"
#include "installer/unzip_methods.h"
#include "installer/unzip_writer.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using testing::ExtractToText;
using testing::ReadFile;
using testing::Sample;
using testing::TempDir;
using testing::WriteFile;
using zipwriter::Bytes;
using zipwriter::Entry;

void Append(Bytes& to, const Bytes& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Repeats near and far, long runs and plain text, so that every method
// meets long lengths and distances that need their high bits.
Bytes RichData() {
  Bytes b = Sample(3000, 11);
  Bytes block(b.begin() + 100, b.begin() + 700);
  Append(b, Sample(150, 12));
  Append(b, block);  // 750 back
  Append(b, Bytes(2000, 0));
  Append(b, Bytes(500, 144));
  Append(b, Sample(2500, 13));
  Append(b, block);  // about 6000 back
  Append(b, Sample(30000, 14));
  return b;
}

struct Case {
  std::string name;
  uint16_t method;
  uint16_t flags;
  Bytes compressed;
  zipwriter::Stats stats;
};

std::vector<Case> Cases(const Bytes& data) {
  std::vector<Case> cases;
  auto add = [&](std::string name, uint16_t method, uint16_t flags, auto encode) {
    Case c{std::move(name), method, flags, {}, {}};
    c.compressed = encode(&c.stats);
    cases.push_back(std::move(c));
  };
  add("shrink", 1, 0, [&](zipwriter::Stats* s) { return zipwriter::Shrink(data, {}, s); });
  add("shrink-cleared-often", 1, 0,
      [&](zipwriter::Stats* s) { return zipwriter::Shrink(data, {300}, s); });
  for (int f = 1; f <= 4; ++f) {
    add("reduce" + std::to_string(f), static_cast<uint16_t>(f + 1), 0, [&](zipwriter::Stats* s) {
      return zipwriter::Reduce(data, {f, f == 1 ? 63 : 3}, s);
    });
  }
  for (bool big : {false, true}) {
    for (bool tree : {false, true}) {
      zipwriter::ImplodeOptions o{big, tree};
      add(std::string("implode-") + (big ? "8k" : "4k") + (tree ? "-literals" : ""), 6, o.Flags(),
          [&](zipwriter::Stats* s) { return zipwriter::Implode(data, o, s); });
    }
  }
  return cases;
}

// The writer reaches what each case is meant to cover.
TEST(ExtractRoundTrip, CasesCoverTheFormats) {
  Bytes data = RichData();
  for (const Case& c : Cases(data)) {
    SCOPED_TRACE(c.name);
    if (c.method == 1) {
      if (c.name == "shrink") {
        EXPECT_EQ(c.stats.codeSize, 13);
      }
      EXPECT_GT(c.stats.clears, 0);
    } else {
      EXPECT_GT(c.stats.longLengths, 0);
      bool bigWindow = (c.flags & 2) != 0;
      if (c.method != 6 || bigWindow) {
        EXPECT_GT(c.stats.farDistances, 0);
      }
    }
  }
}

TEST(ExtractRoundTrip, EveryMethodThroughTheExtractor) {
  Bytes data = RichData();
  std::vector<Entry> entries;
  for (const Case& c : Cases(data)) {
    Entry e;
    e.name = c.name + ".DAT";
    e.method = c.method;
    e.flags = c.flags;
    e.data = data;
    e.compressed = c.compressed;
    entries.push_back(std::move(e));
  }
  TempDir dir;
  WriteFile(dir / "A.ZIP", zipwriter::Archive(entries));
  fs::create_directory(dir / "T");
  testing::Run run = ExtractToText(dir / "A.ZIP", dir / "T/");
  EXPECT_EQ(run.status, ExtractStatus::kFinished);
  std::string dots(data.size() / 8193, '.');
  std::string expected;
  for (const Entry& e : entries) {
    expected += "\n Installing " + dir / ("T/" + e.name) + "..." + dots;
    EXPECT_EQ(ReadFile(dir / ("T/" + e.name)), data) << e.name;
  }
  EXPECT_EQ(run.text, expected);
}

// Serves the data in chunks of a fixed size.
class ChunkedSource : public ChunkSource {
 public:
  ChunkedSource(const Bytes& data, size_t chunk) : data_(data), chunk_(chunk) {}
  bool NextChunk(const uint8_t*& data, size_t& size) override {
    if (pos_ >= data_.size()) return false;
    data = data_.data() + pos_;
    size = std::min(chunk_, data_.size() - pos_);
    pos_ += size;
    return true;
  }

 private:
  const Bytes& data_;
  size_t chunk_;
  size_t pos_ = 0;
};

class Collect : public BlockSink {
 public:
  bool WriteBlock(const uint8_t* data, size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  Bytes bytes;
};

DecodeStatus Decode(const Case& c, ChunkSource& source, uint32_t size, Bytes& out) {
  BitReader in(source);
  auto window = std::make_unique<OutputWindow>();
  Collect collect;
  window->Reset(collect);
  DecodeStatus status = DecodeStatus::kComplete;
  switch (c.method) {
    case 1:
      status = Unshrink(in, *window);
      break;
    case 6:
      status = Explode(in, *window, c.flags, size);
      break;
    default:
      status = Unreduce(in, *window, c.method - 1, size);
      break;
  }
  window->Finish();
  out = std::move(collect.bytes);
  return status;
}

TEST(ExtractRoundTrip, ChunkBoundariesAnywhere) {
  Bytes data = RichData();
  for (const Case& c : Cases(data)) {
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{7}, size_t{8}, size_t{9}, size_t{4093}}) {
      SCOPED_TRACE(c.name + " in chunks of " + std::to_string(chunk));
      ChunkedSource source(c.compressed, chunk);
      Bytes out;
      EXPECT_EQ(Decode(c, source, static_cast<uint32_t>(data.size()), out),
                DecodeStatus::kComplete);
      EXPECT_EQ(out, data);
    }
  }
}

TEST(ExtractRoundTrip, SmallFilesAndSingleBytes) {
  for (size_t n : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{100}}) {
    Bytes data = Sample(n, static_cast<unsigned>(n));
    for (const Case& c : Cases(data)) {
      SCOPED_TRACE(c.name + " of " + std::to_string(n));
      ChunkedSource source(c.compressed, 1 << 20);
      Bytes out;
      Decode(c, source, static_cast<uint32_t>(n), out);
      EXPECT_EQ(out, data);
    }
  }
}

// A reference before the start of the entry reads zeros.
TEST(ExtractRoundTrip, ReferencesBeforeTheStartReadZeros) {
  zipwriter::BitWriter reduced;
  for (int c = 0; c < 256; ++c) reduced.Put(0, 6);  // every follower set empty
  for (uint32_t c : {uint32_t{'A'}, 144u, 0x05u, 9u, uint32_t{'B'}}) reduced.Put(c, 8);
  Bytes compressed = reduced.Take();
  ChunkedSource source(compressed, 64);
  Case c{"reduce1", 2, 0, {}, {}};
  Bytes out;
  EXPECT_EQ(Decode(c, source, 10, out), DecodeStatus::kComplete);
  Bytes expected = {'A', 0, 0, 0, 0, 0, 0, 0, 0, 'B'};
  EXPECT_EQ(out, expected);
}

// Data cut short or made up: decoding stops inside the data, and implode
// and shrink say so; reduce ends where its data ends, as it should.
TEST(ExtractRoundTrip, DamagedData) {
  Bytes data = RichData();
  for (const Case& c : Cases(data)) {
    SCOPED_TRACE(c.name);
    Bytes half(c.compressed.begin(),
               c.compressed.begin() + static_cast<long>(c.compressed.size() / 2));
    ChunkedSource source(half, 1000);
    Bytes out;
    DecodeStatus status = Decode(c, source, static_cast<uint32_t>(data.size()), out);
    ASSERT_LT(out.size(), data.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
    EXPECT_EQ(status, c.method == 6 ? DecodeStatus::kDataEnded : DecodeStatus::kComplete);
  }

  // A shrink code that does not exist yet, and an implode tree that gives
  // the stream's bits no code.
  zipwriter::BitWriter shrunk;
  shrunk.Put('A', 9);
  shrunk.Put(300, 9);
  Bytes badShrink = shrunk.Take();
  Bytes badImplode = {0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF};  // one-entry trees, then a match
  struct Bad {
    const char* what;
    uint16_t method;
    uint16_t flags;
    Bytes compressed;
  } bad[] = {{"shrink", 1, 0, badShrink}, {"implode", 6, 0, badImplode}};
  TempDir dir;
  fs::create_directory(dir / "T");
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    Entry e;
    e.name = "BAD";
    e.method = b.method;
    e.flags = b.flags;
    e.data = Bytes(100, 'x');
    e.compressed = b.compressed;
    WriteFile(dir / "A.ZIP",
              zipwriter::Archive({e, zipwriter::MakeEntry("NEXT", 0, Bytes(2, 'n'))}));
    testing::Run run = ExtractToText(dir / "A.ZIP", dir / "T/");
    EXPECT_EQ(run.text, "\n Installing " + dir / "T/BAD" + "...Damaged data.\n Installing " +
                            dir / "T/NEXT" + "...");
  }
}

}  // namespace
}  // namespace installer
