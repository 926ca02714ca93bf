// A call routine for tests: fails the n-th call of a chosen DOS function (or
// of any function) with a chosen DOS error, or shortens the n-th read or
// write to a chosen number of bytes, and counts the calls it sees. Every
// other call goes on to the routine that was in force before it (HostCall
// by default). Installs itself on construction and restores the previous
// routine on destruction.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/dos/dos.h"

namespace platform::dos {

class FaultInjector {
 public:
  // Matches any function.
  static constexpr uint16_t kAnyFunction = 0xFFFF;

  FaultInjector();
  ~FaultInjector();
  FaultInjector(const FaultInjector&) = delete;
  FaultInjector& operator=(const FaultInjector&) = delete;

  // kFnOpen (3D00h) and kFnSeek (4200h) match every open mode and seek
  // origin (3D00h..3DFFh, 4200h..42FFh); an exact value such as 3D02h
  // matches only itself; every other function matches its AX value
  // exactly (5C00h lock and 5C01h unlock are different functions). `nth` counts from 1, over the
  // calls this function matches from now on (Reset restarts the count).
  void FailCall(uint16_t function, int nth, uint16_t error, bool critical = false);
  // Every matching call from the nth on fails.
  void FailFrom(uint16_t function, int nth, uint16_t error, bool critical = false);
  // The nth matching read or write moves at most `bytes` bytes.
  void ShortenCall(uint16_t function, int nth, uint32_t bytes);

  // Calls seen since construction or Reset, matched as above.
  int Count(uint16_t function) const;
  int TotalCalls() const { return total_; }
  // The calls seen, in order (AX values).
  const std::vector<uint16_t>& Log() const { return log_; }
  // Forgets the rules and the counts.
  void Reset();

 private:
  struct Rule {
    uint16_t function;
    int nth;
    bool from;  // the nth and every later call
    bool shorten;
    uint16_t error;
    bool critical;
    uint32_t bytes;
    int seen = 0;
  };
  static bool Matches(uint16_t rule, uint16_t function);
  Result OnCall(const Call& call);

  CallRoutine next_;
  std::vector<Rule> rules_;
  std::map<uint16_t, int> counts_;
  std::vector<uint16_t> log_;
  int total_ = 0;
};

}  // namespace platform::dos
