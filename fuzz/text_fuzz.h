// One run of a text file reader over a file given as bytes, in a memory file
// system: what the text fuzz targets do with each input and what the corpus
// test does with each kept input. Every kind of text file the exchanger
// reads is one row of TextKinds(); a new reader is one more row (and one
// more fuzz target in fuzz/CMakeLists.txt).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/endpoint.h"
#include "fuzz/memory_dos.h"
#include "qel/text_file_endpoint.h"
#include "util/text.h"

namespace memorydos {

struct TextKind {
  std::string_view name;
  // The endpoint for a file of this kind, as source or target.
  std::function<std::unique_ptr<exchange::ExchangeEndpoint>(std::string_view file)> make;
  // The longest value the reader gives.
  size_t maxValue;
  // Whether a value read may hold a double quote.
  bool quotesInValues;
  // The value an exported value comes back as when read again.
  std::function<std::string(std::string_view written)> readBack;
};

inline const std::vector<TextKind>& TextKinds() {
  static const std::vector<TextKind> kinds = {
      {"dos",
       [](std::string_view file) { return std::make_unique<qel::TextFileEndpoint>(file); },
       255, false, [](std::string_view v) { return std::string(util::TrimmedView(v)); }},
  };
  return kinds;
}

inline const TextKind* FindTextKind(std::string_view name) {
  for (const TextKind& kind : TextKinds())
    if (kind.name == name) return &kind;
  return nullptr;
}

// Fields asked of every record: more than a practice's formats hold.
inline constexpr int kTextFieldsAsked = 40;

using TextRecords = std::vector<std::vector<std::string>>;

// Reads every record of the file `path` in `fs`, kTextFieldsAsked fields
// each. False when what must hold for any input does not: the run ends, no
// value is longer than the kind allows, progress never goes back or past
// the size.
inline bool ReadTextRecords(const TextKind& kind, MemoryDos& fs, const std::string& path,
                            TextRecords& records) {
  const std::vector<uint8_t>* file = fs.File(path);
  const int64_t size = file ? static_cast<int64_t>(file->size()) : 0;
  std::unique_ptr<exchange::ExchangeEndpoint> reader = kind.make(path);
  if (!reader->Begin(true)) return false;
  int64_t lastDone = 0;
  while (reader->NextRecord()) {
    // Every record takes at least one byte, or the run would never end.
    if (static_cast<int64_t>(records.size()) > size) return false;
    std::vector<std::string>& values = records.emplace_back();
    for (int f = 0; f < kTextFieldsAsked; ++f) {
      std::string value = reader->GetField(static_cast<uint16_t>(f + 1));
      if (value.size() > kind.maxValue) return false;
      if (!kind.quotesInValues && value.find('"') != std::string::npos) return false;
      values.push_back(std::move(value));
    }
    int64_t done = 0;
    int64_t total = 0;
    if (reader->Progress(done, total)) {
      if (total != size || done < lastDone || done > total) return false;
      lastDone = done;
    }
  }
  reader->Finish();
  return !reader->Failed();
}

// Reads `data` as a text file of `kind`, writes what was read to a new file
// and reads that again: the values must come back as written. Returns false
// when a check fails.
inline bool TextOnce(const TextKind& kind, const uint8_t* data, size_t size) {
  MemoryDos fs(/*keepData=*/true);
  const std::string in = platform::dos::FullPath("IN.TXT");
  const std::string out = platform::dos::FullPath("OUT.TXT");
  const size_t slash = in.find_last_of("/\\");
  for (size_t at = 0; at != std::string::npos && at < slash; at = in.find_first_of("/\\", at + 1))
    if (at > 0) fs.AddDirectory(in.substr(0, at));
  fs.AddDirectory(in.substr(0, slash));
  fs.AddFile(in, std::vector<uint8_t>(data, data + size));
  ScopedMemoryDos scope(fs);

  TextRecords records;
  if (!ReadTextRecords(kind, fs, in, records)) return false;
  if (fs.OpenHandles() != 0) return false;

  std::unique_ptr<exchange::ExchangeEndpoint> writer = kind.make(out);
  if (!writer->Begin(false)) return false;
  for (const std::vector<std::string>& values : records) {
    for (size_t f = 0; f < values.size(); ++f)
      writer->SetField(static_cast<uint16_t>(f + 1), values[f]);
    if (!writer->StoreRecord()) return false;
  }
  if (!writer->Finish()) return false;

  TextRecords again;
  if (!ReadTextRecords(kind, fs, out, again)) return false;
  if (again.size() != records.size()) return false;
  for (size_t r = 0; r < records.size(); ++r) {
    // A line holds at most kMaxLineLength characters: a record whose values
    // do not fit loses some by design, so only those that fit are compared.
    size_t length = 0;
    for (const std::string& value : records[r]) length += value.size() + 3;
    if (length + 2 > qel::kMaxLineLength) continue;
    for (size_t f = 0; f < records[r].size(); ++f)
      if (again[r][f] != kind.readBack(records[r][f])) return false;
  }
  return fs.OpenHandles() == 0;
}

}  // namespace memorydos
