// An endpoint that gives `records` empty records as a source and takes
// whatever it is handed as a target: the run's own cost, with no file or
// database behind it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "exchange/endpoint.h"

namespace bench {

class NullEndpoint : public exchange::ExchangeEndpoint {
 public:
  explicit NullEndpoint(int64_t records) : records_(records) {}
  bool Begin(bool) override { return true; }
  bool Finish() override { return true; }
  bool NextRecord() override { return records_-- > 0; }
  bool StoreRecord() override { return true; }
  std::string GetField(uint16_t) override { return {}; }
  void SetField(uint16_t, std::string_view) override {}

 private:
  int64_t records_;
};

}  // namespace bench
