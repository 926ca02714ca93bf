// The exchanger's own command-line switches and the flags they set.
#include "qel/command_line.h"

#include "platform/dos/dos.h"
#include "util/text.h"

namespace qel {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

std::string GetParam(std::string_view tail, char letter) {
  const char wanted = util::UpperChar(letter);
  size_t pos = 0;
  auto skipBlanks = [&] {
    while (pos < tail.size() && IsBlank(tail[pos])) ++pos;
  };
  int state = 0;
  skipBlanks();
  while (pos < tail.size()) {
    const char c = tail[pos];
    switch (state) {
      case 0:
        if (c == '/') state = 1;
        break;
      case 1:
        state = util::UpperChar(c) == wanted ? 2 : 0;
        break;
      case 2:
        state = c == '-' ? 4 : 0;
        break;
      default: {
        if (c == '"' || c == '\'') {
          const size_t end = tail.find(c, pos + 1);
          return std::string(tail.substr(
              pos + 1, end == std::string_view::npos ? std::string_view::npos : end - pos - 1));
        }
        size_t end = pos;
        while (end < tail.size() && !IsBlank(tail[end]) && tail[end] != '/') ++end;
        return std::string(tail.substr(pos, end - pos));
      }
    }
    ++pos;
    skipBlanks();
  }
  return {};
}

std::string GetParam(char letter) {
  return GetParam(platform::dos::CommandTail(), letter);
}

void ReadActionSwitch(std::string_view value, ProgramFlags& flags) {
  if (value.empty()) return;
  const char action = util::UpperChar(value[0]);
  if (action == 'I') flags.importRequest = true;
  if (action == 'E') flags.exportRequest = true;
  if (action == 'P') flags.previewRequest = true;
  if (action == 'U') flags.undoRequest = true;
}

TextSettings ReadTextSettings(std::string_view kindSwitch) {
  TextSettings settings;
  const std::string kindSetting = platform::dos::GetEnv(kTextKindVariable);
  if (!kindSwitch.empty()) {
    if (!TextKindFromWord(kindSwitch, settings.kind)) {
      settings.error = "/K-" + std::string(kindSwitch) + " Not Understood: use /K-CSV or /K-DOS";
    }
  } else if (!kindSetting.empty() && !TextKindFromWord(kindSetting, settings.kind)) {
    settings.error =
        std::string(kTextKindVariable) + "=" + kindSetting + " Not Understood: use CSV or DOS";
  }
  settings.kindGiven = !kindSwitch.empty() || !kindSetting.empty();
  const std::string encoding = platform::dos::GetEnv(kCsvEncodingVariable);
  if (!CsvEncodingFromWord(encoding, settings.encoding) && settings.error.empty()) {
    settings.error = std::string(kCsvEncodingVariable) + "=" + encoding +
                     " Not Understood: use UTF-8, Windows-1250 to Windows-1258, ISO-8859-1, "
                     "ISO-8859-2 or ISO-8859-15";
  }
  const std::string order = util::UpperText(platform::dos::GetEnv(kDateOrderVariable));
  if (order == "DMY") {
    settings.dayFirst = true;
  } else if (!order.empty() && order != "MDY" && settings.error.empty()) {
    settings.error = std::string(kDateOrderVariable) + "=" +
                     platform::dos::GetEnv(kDateOrderVariable) + " Not Understood: use MDY or DMY";
  }
  return settings;
}

std::string FileNameSetting(std::string_view name) {
  const bool hostPath = name.find('/') != std::string_view::npos && !platform::dos::IsDosPath(name);
  return std::string(hostPath ? name : name.substr(0, kMaxFileName));
}

}  // namespace qel
