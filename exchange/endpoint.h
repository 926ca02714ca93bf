// The protocol both sides of a conversion speak.
//
// A conversion run takes records from a source endpoint and hands them,
// field by field, to a target endpoint. The text file and the patient
// database both implement this interface; neither knows the other, and the
// run knows neither.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "exchange/run_account.h"
#include "util/datetime.h"

namespace exchange {

// The first file failure an endpoint met during a run. The run itself only
// sees the Boolean results; the shell asks the endpoints afterwards so that a
// half-done import or export is not reported as completed.
struct EndpointFailure {
  std::string fileName;   // the file that failed, as the user would know it
  uint16_t dosError = 0;  // DOS error code of the failing call; 0 = none
  // The cause in words when the DOS error alone does not say it ("disk full",
  // "the table is damaged: run rmtool rebuild DIR TABLE"); empty otherwise.
  // A failure without a DOS error (a damaged table) has only this.
  std::string cause;
  bool Failed() const { return dosError != 0 || !cause.empty(); }
};

class ExchangeEndpoint {
 public:
  virtual ~ExchangeEndpoint() = default;

  // Prepare for a run as source (true) or target (false); false = cannot run.
  virtual bool Begin(bool asSource) = 0;
  // End the run: close files, release locks. The run does not look at the result.
  virtual bool Finish() = 0;
  // Source only: make the next record current. False = no more records or an
  // error; either ends the run.
  virtual bool NextRecord() = 0;
  // Target only: store the record assembled by SetField and start a new one.
  // False ends the run.
  virtual bool StoreRecord() = 0;
  // Source only: the text value (at most 255 characters) of a field of the
  // current record. The id is the format entry; an endpoint may ignore it.
  virtual std::string GetField(uint16_t fieldId) = 0;
  // GetField into a string the caller keeps: a run reads every value through
  // one buffer. An endpoint that can fill it without a string of its own
  // overrides this.
  virtual void ReadField(uint16_t fieldId, std::string& value) { value = GetField(fieldId); }
  // The value ReadField gives, as a view: of the endpoint's own bytes where
  // it holds the value as it stands, otherwise of `scratch`, which it fills.
  // Good until the next call on the endpoint.
  virtual std::string_view FieldText(uint16_t fieldId, std::string& scratch) {
    ReadField(fieldId, scratch);
    return scratch;
  }
  // Target only: put a value into the record being assembled.
  virtual void SetField(uint16_t fieldId, std::string_view value) = 0;

  // How far a source has come, when it knows: bytes consumed and bytes in
  // all. False when the endpoint cannot tell (the default).
  virtual bool Progress(int64_t& done, int64_t& total) const { return false; }

  // How the text side of the run writes and reads dates, for the side that
  // turns dates into text and back; set before Begin. Ignored by default.
  virtual void SetTextDates(const util::TextDates&) {}

  // The run's account, set by the run before Begin; null outside a run.
  void SetAccount(RunAccount* account) { account_ = account; }
  RunAccount* Account() const { return account_; }

  const EndpointFailure& Failure() const { return failure_; }
  bool Failed() const { return failure_.Failed(); }
  // Forgets a failure; the run does so before it begins the endpoints.
  void ClearFailure() { failure_ = EndpointFailure{}; }

 protected:
  // Remembers a failure; the first one of a run is the one kept. A DOS error
  // of 0 with no cause is no failure.
  void NoteFailure(std::string_view fileName, uint16_t dosError, std::string_view cause = {}) {
    if (failure_.Failed() || (dosError == 0 && cause.empty())) return;
    failure_.fileName = std::string(fileName);
    failure_.dosError = dosError;
    failure_.cause = std::string(cause);
  }

 private:
  EndpointFailure failure_;
  RunAccount* account_ = nullptr;
};

}  // namespace exchange
