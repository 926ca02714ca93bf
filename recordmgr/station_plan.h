// What each station does in the multi-station runs, so that the stations
// and the tests that check them agree on every key that must be there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace recordmgr::testing {

inline constexpr int kPlanRecordLength = 40;

// Key 1 (unique): "S" station "-" serial; key 2 (duplicates): a group.
inline std::string PlanKey(int station, int op) {
  char text[32];
  std::snprintf(text, sizeof text, "S%03d-%05d", station, op);
  return text;
}
inline std::string PlanGroup(int op) {
  return "G" + std::to_string(op % 5);
}
// Every fourth operation also removes the record of the operation two before.
inline bool PlanRemovesEarlier(int op) {
  return op % 4 == 3;
}
inline bool PlanKept(int op, int ops) {
  return !(op + 2 < ops && PlanRemovesEarlier(op + 2));
}
inline int PlanKeptCount(int ops) {
  int n = 0;
  for (int i = 0; i < ops; ++i) n += PlanKept(i, ops) ? 1 : 0;
  return n;
}

}  // namespace recordmgr::testing
