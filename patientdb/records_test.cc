// Record layouts, key builders and checksums against the fixture tables and
// their listings, and the key orders the exchange relies on.
#include "patientdb/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>

#include "patientdb/keys.h"
#include "patientdb/tables.h"
#include "patientdb/test_support.h"
#include "util/datetime.h"

namespace patientdb {
namespace {

using testing::kFixtureDir;

// Compares the record types, key builders and checksum functions with fixture files and with bytes
// written out by hand. The parameterised test walks whole tables through FixtureTable, whose
// callbacks hide the record type: the listing says which records to visit, and each image cut from
// the data file goes through checksum, round trip and key building. The later tests build records
// in memory or take one fixture record by number, and pin down field values, key bytes, key order
// and initial images. Keys hold binary bytes, so many comparisons go through Hex, which spells
// each byte as two digits and keeps a mismatch readable.
std::string Hex(std::string_view s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The loop variable is unsigned because a plain char may be signed: a byte such as 86h would
  // then be negative and index before the start of digits.
  for (unsigned char c : s) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Decodes and re-encodes an image through a record type.
template <typename Record>
RecordImage RoundTrip(Bytes image) {
  // A byte of the image survives only if decoding stores it and encoding writes it back to the
  // same place, so a field at a wrong offset shows up as a changed image.
  return Record::DecodeFrom(image).Encode();
}

// Erases the record type, so that one test body can serve tables of different lengths and key
// counts. Key numbers passed to `key` start at 1.
struct FixtureTable {
  std::string file;
  int recordLength;
  int keyCount;
  std::function<std::string(Bytes, int)> key;
  std::function<RecordImage(Bytes)> roundTrip;
};

template <typename Record>
FixtureTable Table(std::string file) {
  return {file, Record::kLength, Record::kKeyCount,
          [](Bytes image, int k) {
            // Types without KeyOfImage compile too: the requires expression is false for them and
            // the branch is discarded.
            std::string key = Record::DecodeFrom(image).Key(k);
            // A key read straight from the image is the decoded record's.
            if constexpr (requires { Record::KeyOfImage(image, k); }) {
              // Non-fatal on purpose: a fatal assertion returns without a value, which a lambda
              // returning the key cannot do.
              EXPECT_EQ(Hex(Record::KeyOfImage(image, k)), Hex(key));
            }
            return key;
          },
          RoundTrip<Record>};
}

// GoogleTest finds this by argument-dependent lookup and prints the file name for a failing
// parameter instead of the struct's raw bytes.
void PrintTo(const FixtureTable& table, std::ostream* os) {
  *os << table.file;
}

class FixtureTableTest : public ::testing::TestWithParam<FixtureTable> {};

// Every live record of the fixture: its checksum as listed, its image
// unchanged by a decode and encode, and every key entry as the listing
// gives it.
TEST_P(FixtureTableTest, ReproducesListing) {
  const FixtureTable& table = GetParam();
  const auto data = testing::ReadFile(kFixtureDir + table.file + ".DAT");
  const auto listing = testing::ReadListing(kFixtureDir + table.file + ".txt");
  ASSERT_FALSE(data.empty());
  // The listing must cover as many keys as the record type has, since the comparison below looks
  // up each key number with at(), which throws for a missing one.
  ASSERT_EQ(static_cast<int>(listing.keys.size()), table.keyCount);

  std::map<int, std::vector<std::pair<int32_t, std::string>>> built;
  for (const auto& [recNo, checksum] : listing.checksums) {
    SCOPED_TRACE("record " + std::to_string(recNo));
    // Records are addressed by number times length, so with 512-byte records number 1 starts at
    // byte 512 and the space of number 0 comes before it. The cast comes first so that the product
    // is computed as size_t.
    const size_t at = static_cast<size_t>(recNo) * table.recordLength;
    // Has to pass before the view is made, because the view takes a bare pointer and length and
    // would otherwise run past the end of the data.
    ASSERT_LE(at + table.recordLength, data.size());
    const Bytes image(data.data() + at, table.recordLength);
    EXPECT_EQ(RecordChecksum(image), checksum);
    EXPECT_TRUE(RecordChecksumMatches(image));
    const RecordImage again = table.roundTrip(image);
    // The four-iterator form also fails when the lengths differ, so an encoding that is too short
    // or too long is caught as well.
    EXPECT_TRUE(std::equal(again.begin(), again.end(), image.begin(), image.end()));
    for (int k = 1; k <= table.keyCount; ++k) built[k].emplace_back(recNo, table.key(image, k));
  }
  for (auto& [k, entries] : built) {
    SCOPED_TRACE("key " + std::to_string(k));
    // Taken as a copy, because the listing is const and the entries are sorted next.
    auto listed = listing.keys.at(k);
    // Pairs sort by record number and then by key text, which lines the two lists up whatever
    // order the listing gives. The comparison is therefore about contents and not about index
    // order.
    std::sort(entries.begin(), entries.end());
    std::sort(listed.begin(), listed.end());
    // Fatal, because the loop below uses one index for both lists.
    ASSERT_EQ(entries.size(), listed.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].first, listed[i].first);
      EXPECT_EQ(Hex(entries[i].second), Hex(listed[i].second)) << "record " << entries[i].first;
    }
  }
}

// ListRecord's key comes from a free function that needs a length, so Table cannot serve it. The
// length is captured by value because the callback runs long after this function has returned; the
// key number is ignored, as there is one key.
FixtureTable ListTable(std::string file, int keyLength) {
  return {file, ListRecord::kLength, 1,
          [keyLength](Bytes image, int) { return ListKey(image, keyLength); },
          RoundTrip<ListRecord>};
}

// The last argument names each case after its file. GoogleTest requires these suffixes to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    PatientFiles, FixtureTableTest,
    ::testing::Values(Table<ChartRecord>("CHART__2"), Table<VisitRecord>("VISITS_2"),
                      Table<TherapyRecord>("THERAPY2"), Table<DoctorRecord>("DOCTORS2"),
                      Table<ProcDiaRecord>("PROCDIA2"),
                      ListTable("SIMPFLX2", ListRecord::kKeyLength), Table<CommentPart>("REPORTS2"),
                      Table<LabDefRecord>("LABVALU2")),
    [](const auto& info) { return info.param.file; });

// Returns a copy, so the image outlives the file contents read here. The caller supplies the
// table's record length and a record number that lies within the file.
RecordImage FixtureRecord(const std::string& file, int recordLength, int32_t recNo) {
  const auto data = testing::ReadFile(kFixtureDir + file + ".DAT");
  const auto begin = data.begin() + static_cast<long>(recNo) * recordLength;
  return RecordImage(begin, begin + recordLength);
}

// A visit decoded over another is the visit decoded afresh: no member of
// the earlier one is left.
TEST(RecordFieldsTest, VisitDecodedIntoAnotherIsDecodedAfresh) {
  const RecordImage first = FixtureRecord("VISITS_2", 1536, 5);
  const RecordImage second = FixtureRecord("VISITS_2", 1536, 1);
  VisitRecord visit = VisitRecord::DecodeFrom(second);
  // The two records must differ, or the final comparison would hold even if DecodeInto left old
  // members in place.
  ASSERT_NE(visit, VisitRecord::DecodeFrom(first));
  VisitRecord::DecodeInto(first, visit);
  EXPECT_EQ(visit, VisitRecord::DecodeFrom(first));
}

// Fields decoded at their offsets, as the listings give them.
TEST(RecordFieldsTest, DecodeAsListed) {
  const auto chart = ChartRecord::DecodeFrom(FixtureRecord("CHART__2", 512, 1));
  EXPECT_EQ(chart.patientId, 1);
  EXPECT_EQ(chart.changeDate, util::MakeDayNumber(28, 1, 1994));
  EXPECT_EQ(chart.changeTime, util::MakeSeconds(17, 15, 41));
  // Text() keeps the blanks that fill the field, so the expected strings carry them too.
  EXPECT_EQ(chart.person.lastName.Text(), "Duncott         ");
  EXPECT_EQ(chart.person.postalCode.Text(), "37302-6320");
  EXPECT_EQ(chart.person.phone.Text(), "(914) 555-0185");
  EXPECT_EQ(chart.chartNumber.Text(), "00007919   ");
  EXPECT_EQ(chart.socialSecurity.Text(), "985-45-0370");
  EXPECT_EQ(chart.birthDate, util::MakeDayNumber(15, 6, 1946));
  EXPECT_EQ(chart.appointmentTime, util::MakeSeconds(9, 45, 0));
  EXPECT_EQ(chart.physician1.Text(), "Haskvale Elilia                 ");
  EXPECT_EQ(chart.insurer.Text(), "Prairie Care Alliance           ");
  EXPECT_EQ(chart.recallDate, -1);

  const auto visit = VisitRecord::DecodeFrom(FixtureRecord("VISITS_2", 1536, 5));
  EXPECT_EQ(visit.slotCount, 8);
  // Index 6 is the seventh slot, just past the six that a new visit fills with ids 1 to 6, so the
  // id 9 must come from the stored record.
  EXPECT_EQ(visit.labSlots[6].labId, 9);
  EXPECT_EQ(visit.labSlots[6].value.AmountOf(), 16651u);
  EXPECT_TRUE(visit.labSlots[6].value.HasValue());
  EXPECT_FALSE(visit.labSlots[0].value.HasValue());
  EXPECT_EQ(visit.procedures[0].code.Text(), "71222   ");

  const auto therapy = TherapyRecord::DecodeFrom(FixtureRecord("THERAPY2", 70, 3));
  EXPECT_EQ(therapy.kind, 2);
  EXPECT_EQ(therapy.continuing, 0);
  // A kind 2 therapy with continuing 0 has stop mark 1.
  EXPECT_EQ(therapy.StopMark(), 1);

  const auto insurer = DoctorRecord::DecodeFrom(FixtureRecord("DOCTORS2", 176, 7));
  EXPECT_EQ(insurer.kind, DoctorRecord::kInsurer);
  EXPECT_EQ(insurer.DisplayName(), "Prairie Care Alliance           ");
  // The chart refers to its insurer by name. Kind 2 together with that name gives the same key as
  // the insurer's own record, so the reference can be looked up directly.
  EXPECT_EQ(DoctorReferenceKey(2, chart.insurer.View()), insurer.Key(1));

  const auto comment = CommentPart::DecodeFrom(FixtureRecord("REPORTS2", 512, 5));
  EXPECT_EQ(comment.length, 817);
  EXPECT_EQ(CommentPart::PartsFor(comment.length), 2);
  // The arguments are kind, part number and link. Part one of kind 4 is keyed by its link here,
  // whereas part one of kind 2 is keyed by its text in a later test.
  EXPECT_EQ(comment.Key(1), CommentKey(4, 1, 16));
}

// The key is the number with its sign bit flipped, high byte first: 1 is 00000001h and becomes 80
// 00 00 01, while -1 is FFFFFFFFh and becomes 7F FF FF FF. Negative numbers thus sort before
// positive ones bytewise.
TEST(KeyEncodingTest, LongKeyBytes) {
  // The explicit length 4 is needed because the texts contain zero bytes, at which a string built
  // from a plain literal would end.
  const std::pair<int32_t, std::string> cases[] = {
      {1, std::string("\x80\x00\x00\x01", 4)},
      {-1, std::string("\x7f\xff\xff\xff", 4)},
      {0, std::string("\x80\x00\x00\x00", 4)},
      {INT32_MIN, std::string("\x00\x00\x00\x00", 4)},
      {INT32_MAX, std::string("\xff\xff\xff\xff", 4)},
      {0x12345678, std::string("\x92\x34\x56\x78", 4)},
  };
  for (const auto& [n, bytes] : cases) EXPECT_EQ(Hex(LongKey(n)), Hex(bytes)) << n;
}

TEST(KeyEncodingTest, LongKeyOrdersAsNumbersAndDescKeyReverses) {
  // Must stay in ascending order, as neighbours are compared. The pair 255 and 256 crosses a byte
  // boundary, where low-byte-first keys would sort wrongly, and -1 and 0 cross the sign.
  const int32_t numbers[] = {INT32_MIN, -70000, -256, -1, 0, 1, 255, 256, 146000, INT32_MAX};
  for (size_t i = 0; i + 1 < std::size(numbers); ++i) {
    EXPECT_LT(LongKey(numbers[i]), LongKey(numbers[i + 1])) << numbers[i];
    EXPECT_GT(DescKey(LongKey(numbers[i]), 4), DescKey(LongKey(numbers[i + 1]), 4));
  }
  // A text shorter than the given length is filled with zero bytes before every byte is inverted:
  // 01 00 00 00 becomes FE FF FF FF.
  EXPECT_EQ(Hex(DescKey("\x01", 4)), "feffffff");
  EXPECT_EQ(Hex(DescKey("", 2)), "ffff");
}

// Both parts are trimmed, joined by one blank, upper-cased and fitted to 15 characters.
// "Featherstonehau" fills all 15 by itself, so nothing of the first name remains in its key.
TEST(KeyEncodingTest, ChartNameKey) {
  struct Case {
    std::string part1, part2, key;
  } cases[] = {
      {"smith", "john", "SMITH JOHN     "},
      {"  smith  ", "\tjohn", "SMITH JOHN     "},
      {"Featherstonehau", "Bartholomew", "FEATHERSTONEHAU"},
      {"Lee", "", "LEE            "},
      {"", "", "               "},
      // Code page 437: a ring (86h) -> A ring (8Fh), n tilde (A4h) -> N tilde
      // (A5h), e acute (82h) -> E (45h), u umlaut (81h) -> U umlaut (9Ah).
      {"L\x86rwick", "Nu\xa4o", "L\x8fRWICK NU\xa5O   "},
      {"\x82tienne", "M\x81ller", "ETIENNE M\x9aLLER "},
  };
  for (const auto& c : cases) {
    ChartRecord chart;
    chart.person.lastName.Set(c.part1);
    chart.person.firstName.Set(c.part2);
    EXPECT_EQ(Hex(chart.Key(1)), Hex(c.key)) << c.part1;
  }
}

// The table reads the patient id key off the image without a decode: it must
// be the key the decoded record gives.
TEST(KeyEncodingTest, ChartPatientIdKeyFromImage) {
  ChartBlock block;
  for (int32_t id : {1, 0, -1, 123456, INT_MAX, INT_MIN}) {
    ChartRecord chart;
    chart.patientId = id;
    // Other fields get values of their own, so that a key read from one of them would not match an
    // id such as 123456.
    chart.reserved = -1;
    chart.changeDate = 77;
    std::string key;
    ASSERT_TRUE(block.BuildKey(chart.Encode(), 4, key)) << id;
    EXPECT_EQ(Hex(key), Hex(chart.Key(4))) << id;
  }
}

TEST(KeyEncodingTest, VisitsOfAPatientNewestFirst) {
  VisitRecord older = VisitRecord::New(), newer = VisitRecord::New(), none = VisitRecord::New();
  older.patientId = newer.patientId = none.patientId = 7;
  older.visitDate = util::MakeDayNumber(1, 3, 1990);
  newer.visitDate = util::MakeDayNumber(2, 3, 1990);
  // Keeps the newer date, so only the patient id can place this visit after those of patient 7.
  VisitRecord otherPatient = newer;
  otherPatient.patientId = 8;
  EXPECT_LT(newer.Key(1), older.Key(1));
  // A new visit's date is -1, whose key 7F FF FF FF reverses to 80 00 00 00. Date 0 reverses to 7F
  // FF FF FF and later dates to less, so undated visits follow the dated ones.
  EXPECT_LT(older.Key(1), none.Key(1));  // no date last
  EXPECT_LT(none.Key(1), otherPatient.Key(1));
  EXPECT_EQ(newer.Key(1).size(), 8u);
  // The bytes are the patient id's key and the date's key reversed.
  for (const auto& [id, date] : std::initializer_list<std::pair<int32_t, int32_t>>{
           {7, util::MakeDayNumber(2, 3, 1990)}, {0, 0}, {-1, -1}, {INT32_MAX, INT32_MIN}})
    EXPECT_EQ(VisitKey(id, date), LongKey(id) + DescKey(LongKey(date), 4)) << id << " " << date;
}

// The expected order is kind, then patient, then continuing before stopped, then newest date
// first. That is why the stopped therapy of day 20 follows the continuing one of day 1.
TEST(KeyEncodingTest, StoppedTherapiesAfterContinuingOnes) {
  auto therapy = [](uint8_t kind, int32_t patient, int day, uint8_t continuing) {
    TherapyRecord t = TherapyRecord::New(kind, 0);
    t.date = util::MakeDayNumber(day, 1, 1991);
    t.patientId = patient;
    t.name.Set("Tamsulosin");
    // Applies to kind 2 alone; the argument passed for kind 1 has no effect.
    if (kind == 2) t.continuing = continuing;
    return t.Key(1);
  };
  // In key order.
  const std::string keys[] = {
      therapy(1, 5, 9, 0), therapy(1, 5, 2, 0),  therapy(1, 6, 9, 0), therapy(2, 5, 3, 1),
      therapy(2, 5, 1, 1), therapy(2, 5, 20, 0), therapy(2, 5, 4, 0), therapy(2, 6, 1, 1),
  };
  for (size_t i = 0; i + 1 < std::size(keys); ++i) EXPECT_LT(keys[i], keys[i + 1]) << i;
  EXPECT_EQ(keys[0].size(), 38u);
}

TEST(KeyEncodingTest, DoctorDisplayNames) {
  DoctorRecord physician = DoctorRecord::New(DoctorRecord::kPhysician);
  physician.person.lastName.Set(" Selfield");
  physician.person.firstName.Set("Falia");
  EXPECT_EQ(physician.DisplayName(), FitText("Selfield Falia", 32));
  // One kind byte, then the display name in capitals: "SELFIELD FALIA" has 14 characters, and 18
  // blanks fill it to 32.
  EXPECT_EQ(physician.Key(1),
            "\x01"
            "SELFIELD FALIA" +
                std::string(18, ' '));

  // Both parts full: the joined name is cut to 32.
  physician.person.lastName.Set("Wellington-Smyth");
  physician.person.firstName.Set("Bartholomew Jnr.");
  // 16 characters, a blank and another 16 make 33, so the closing full stop is lost.
  EXPECT_EQ(physician.DisplayName(), "Wellington-Smyth Bartholomew Jnr");
  std::string kept = "a longer text kept before, which the key replaces";
  physician.KeyInto(kept);
  EXPECT_EQ(kept, "\x01WELLINGTON-SMYTH BARTHOLOMEW JNR");

  DoctorRecord insurer = DoctorRecord::New(DoctorRecord::kInsurer);
  insurer.SetInsurerName("Meridian Health Plan of the Plains");
  EXPECT_EQ(insurer.DisplayName(), "Meridian Health Plan of the Plai");
  // The insurer's name runs on from lastName as one text: the first 16 characters land there,
  // ending with the blank before "Plan".
  EXPECT_EQ(insurer.person.lastName.Text(), "Meridian Health ");
  EXPECT_EQ(insurer.Key(1), "\x02MERIDIAN HEALTH PLAN OF THE PLAI");
}

TEST(KeyEncodingTest, ReportPartOneOfOtherKindsKeyedByText) {
  CommentPart letter;
  letter.kind = 2;
  letter.partNumber = 1;
  letter.link = 0x61;
  // At 39 characters this is longer than the 36 the key takes, so the key has to stop inside
  // "referring".
  const std::string opening = "dear colleague, thank you for referring";
  std::copy(opening.begin(), opening.end(), letter.text.begin());
  // The 36 text bytes and the 4 link bytes, all upper-cased (61h -> 41h).
  const std::string expected = std::string("\x02\x01") + "DEAR COLLEAGUE, THANK YOU FOR REFERR" +
                               std::string("\x41\x00\x00\x00", 4);
  EXPECT_EQ(Hex(letter.Key(1)), Hex(expected));
  letter.partNumber = 2;
  // As part two the same letter is keyed by kind, part number and link instead of its text, at the
  // same 42 bytes.
  EXPECT_EQ(letter.Key(1), CommentKey(2, 2, 0x61));
  EXPECT_EQ(letter.Key(1).size(), 42u);
}

// A new record is the layout's initial values at their offsets.
TEST(InitialRecordTest, ChartIsBlanksWithTheListedExceptions) {
  // The whole image is compared, so a byte that starts as anything but a blank must be set here,
  // or the test fails.
  RecordImage expected(512, ' ');
  auto setInt = [&](int at, int32_t v) { StoreInt32(&expected[at], v); };
  setInt(0, 0);
  setInt(4, 0);
  expected[179] = 0;
  for (int at : {252, 256, 288, 292, 496}) setInt(at, -1);
  setInt(324, 0);
  StoreUint16(&expected[500], 0);
  StoreUint16(&expected[510], 0);
  EXPECT_EQ(ChartRecord::New().Encode(), expected);
}

TEST(InitialRecordTest, VisitHasLabIdsOneToSix) {
  const RecordImage image = VisitRecord::New().Encode();
  EXPECT_EQ(LoadInt32(&image[8]), -1);
  for (int slot = 1; slot <= 78; ++slot) {
    // A slot is a 2-byte id followed by a 4-byte value. Slot 78 starts at 1494 and ends just
    // before offset 1500, which is checked below.
    const int at = 1032 + 6 * (slot - 1);
    EXPECT_EQ(LoadUint16(&image[at]), slot <= 6 ? slot : 0) << slot;
    EXPECT_EQ(LoadInt32(&image[at + 2]), 0) << slot;
  }
  // Fourteen entries of 40 bytes starting at 472 end at 1032, where the lab slots begin; the
  // number checked is the last four bytes of each entry.
  for (int n = 1; n <= 14; ++n) EXPECT_EQ(LoadInt32(&image[472 + 40 * (n - 1) + 36]), 0);
  EXPECT_EQ(image[76], ' ');
  EXPECT_EQ(image[1500], 0);
  EXPECT_EQ(image[1532], 1);
  EXPECT_EQ(image[1533], 6);
}

TEST(InitialRecordTest, TherapyKinds) {
  const RecordImage first = TherapyRecord::New(1, 150000).Encode();
  // The date passed to New is not used for kind 1, which stays at -1; kind 2 below stores it at
  // the same offset.
  EXPECT_EQ(LoadInt32(&first[8]), -1);
  EXPECT_EQ(first[12], 1);
  EXPECT_TRUE(
      std::all_of(first.begin() + 14, first.begin() + 64, [](uint8_t b) { return b == ' '; }));
  const RecordImage second = TherapyRecord::New(2, 150000).Encode();
  EXPECT_EQ(LoadInt32(&second[8]), 150000);
  EXPECT_EQ(second[12], 2);
  EXPECT_EQ(LoadInt32(&second[58]), -1);
  EXPECT_EQ(second[62], 1);
  EXPECT_EQ(second[63], 0);
}

TEST(ChecksumTest, StaleChecksumIsDetected) {
  RecordImage image = ChartRecord::New().Encode();
  SetRecordChecksum(image);
  EXPECT_TRUE(RecordChecksumMatches(image));
  // Offset 200 holds a blank in a new chart, so this really changes the image.
  image[200] = 'X';
  EXPECT_FALSE(RecordChecksumMatches(image));
  SetRecordChecksum(image);
  EXPECT_TRUE(RecordChecksumMatches(image));
  // Flipping a bit changes the stored word whatever its value, which assigning a constant would
  // not guarantee.
  image[511] ^= 1;  // the checksum word itself
  EXPECT_FALSE(RecordChecksumMatches(image));
}

}  // namespace
}  // namespace patientdb
