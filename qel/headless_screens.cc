// The screens of a run without a terminal.
#include "qel/headless_screens.h"

#include "qel/commands.h"
#include "util/terminal_text.h"

namespace qel {

void HeadlessScreens::WriteLines(std::string_view text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(kLineBreak, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.front() == kCentre) line.remove_prefix(1);
    // Stored values and names read from files reach a log or a terminal
    // escaped, never as the control sequences they may hold.
    const std::string shown = util::ShownText(line);
    std::fwrite(shown.data(), 1, shown.size(), out_);
    std::fputc('\n', out_);
    start = end + 1;
  }
  std::fflush(out_);
}

void HeadlessScreens::InfoBox(std::string_view, std::string_view text) {
  WriteLines(text);
}

uint16_t HeadlessScreens::ConfirmBox(std::string_view, std::string_view text) {
  WriteLines(text);
  return kCmCancel;
}

uint16_t HeadlessScreens::ListBox(std::string_view, const std::vector<std::string>& lines,
                                  std::string_view question, std::string_view) {
  // One write for the whole list, which may hold a line per changed value.
  std::string text;
  size_t size = question.size();
  for (const std::string& line : lines) size += line.size() + 1;
  text.reserve(size);
  for (const std::string& line : lines) {
    text += line;
    text.push_back(kLineBreak);
  }
  text += question;
  if (question.empty() && !text.empty()) text.pop_back();
  WriteLines(text);
  return question.empty() ? kCmOk : kCmCancel;
}

uint16_t HeadlessScreens::LongListBox(std::string_view, const std::vector<std::string>& head,
                                      const LineSource& middle,
                                      const std::vector<std::string>& tail,
                                      std::string_view question, std::string_view) {
  std::string text;
  auto flush = [&] {
    if (text.empty()) return;
    text.pop_back();  // WriteLines ends every line
    WriteLines(text);
    text.clear();
  };
  auto add = [&](std::string_view line) {
    text.append(line).push_back(kLineBreak);
    if (text.size() >= 1 << 16) flush();
  };
  for (const std::string& line : head) add(line);
  middle(add);
  for (const std::string& line : tail) add(line);
  if (!question.empty()) add(question);
  flush();
  return question.empty() ? kCmOk : kCmCancel;
}

bool HeadlessScreens::RunConversion(ConversionRun& run, std::string_view) {
  while (run.GetState() == ConversionRun::State::kRunning) run.StepLine();
  return run.Done();
}

}  // namespace qel
