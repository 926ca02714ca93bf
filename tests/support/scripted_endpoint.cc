// An endpoint that plays a script, for the tests of the run.
#include "tests/support/scripted_endpoint.h"

namespace testsupport {

void ScriptedEndpoint::Note(std::string entry) {
  if (keepLog) log_.push_back(std::move(entry));
}

bool ScriptedEndpoint::Begin(bool asSource) {
  ++beginCount;
  Note(asSource ? "Begin(source)" : "Begin(target)");
  current_ = -1;
  nextValue_ = 0;
  return beginResult;
}

bool ScriptedEndpoint::Finish() {
  ++finishCount;
  Note("Finish");
  return true;
}

bool ScriptedEndpoint::NextRecord() {
  Note("NextRecord");
  if (current_ + 1 >= static_cast<int>(records_.size())) return false;
  ++current_;
  nextValue_ = 0;
  return true;
}

bool ScriptedEndpoint::StoreRecord() {
  Note("StoreRecord");
  if (storeLimit >= 0 && static_cast<int>(stored_.size()) >= storeLimit) {
    assembling_.clear();
    return false;
  }
  if (!refuseFirst.empty() && !assembling_.empty() &&
      assembling_.front().rfind(refuseFirst, 0) == 0) {
    if (Account() != nullptr) Account()->LineNotStored("refused by the script");
    assembling_.clear();
    return true;
  }
  stored_.push_back(std::move(assembling_));
  assembling_.clear();
  return true;
}

std::string ScriptedEndpoint::GetField(uint16_t fieldId) {
  if (keepLog) Note("GetField(" + std::to_string(fieldId) + ")");
  if (current_ < 0 || current_ >= static_cast<int>(records_.size())) return {};
  const Record& record = records_[static_cast<size_t>(current_)];
  if (nextValue_ >= record.size()) return {};
  return record[nextValue_++];
}

void ScriptedEndpoint::SetField(uint16_t fieldId, std::string_view value) {
  if (keepLog) Note("SetField(" + std::to_string(fieldId) + "," + std::string(value) + ")");
  assembling_.emplace_back(value);
}

}  // namespace testsupport
