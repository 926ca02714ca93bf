// An endpoint that plays a script, for the tests of the run.
//
// As a source it serves the records it was given, one value per GetField in
// order; as a target it keeps what it was handed. Every call is written to a
// log so that tests can check the order in which the run made them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/endpoint.h"

namespace testsupport {

class ScriptedEndpoint : public exchange::ExchangeEndpoint {
 public:
  using Record = std::vector<std::string>;

  explicit ScriptedEndpoint(std::vector<Record> records = {}) : records_(std::move(records)) {}

  // Script.
  bool beginResult = true;
  int storeLimit = -1;  // StoreRecord fails once this many records are stored; -1 = never
  // A record whose first value begins with this is not kept, and the run's
  // account hears that its line was not stored; empty = none.
  std::string refuseFirst;
  bool keepLog = true;

  bool Begin(bool asSource) override;
  bool Finish() override;
  bool NextRecord() override;
  bool StoreRecord() override;
  std::string GetField(uint16_t fieldId) override;
  void SetField(uint16_t fieldId, std::string_view value) override;

  // Lets a test stand for a failing file.
  void Fail(std::string_view fileName, uint16_t dosError) { NoteFailure(fileName, dosError); }

  // What happened.
  const std::vector<std::string>& Log() const { return log_; }
  const std::vector<Record>& Stored() const { return stored_; }
  int beginCount = 0;
  int finishCount = 0;

 private:
  void Note(std::string entry);

  std::vector<Record> records_;
  int current_ = -1;
  size_t nextValue_ = 0;
  Record assembling_;
  std::vector<Record> stored_;
  std::vector<std::string> log_;
};

}  // namespace testsupport
