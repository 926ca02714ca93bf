// One run of the installer's help file reader over a file given as bytes,
// in a memory file system: what the help file fuzz target does with each
// input and what the corpus test does with each kept input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/memory_dos.h"
#include "installer/helpfile.h"
#include "platform/textui/windows.h"

namespace memorydos {

// What the help window relies on in a laid-out topic: at least one page and
// no more than the window keeps, and every cross-reference inside the text
// of the line it starts on.
inline bool TopicIsDrawable(const installer::HelpTopic& topic) {
  if (topic.pages.empty() || topic.pages.size() > installer::kHelpMaxPages) return false;
  if (topic.crossRefs.size() > installer::kHelpMaxCrossRefs) return false;
  for (const installer::HelpCrossRef& ref : topic.crossRefs) {
    if (ref.page < 0 || ref.page >= static_cast<int>(topic.pages.size())) return false;
    const installer::HelpPage& page = topic.pages[ref.page];
    if (ref.line < 0 || ref.line >= static_cast<int>(page.lines.size())) return false;
    const int length = static_cast<int>(page.lines[ref.line].Text().size());
    if (ref.column < 0 || ref.length < 0 || ref.column > length) return false;
  }
  for (const installer::HelpPage& page : topic.pages)
    for (const installer::HelpLine& line : page.lines)
      for (const installer::HelpSpan& span : line.spans)
        if (span.crossRef >= static_cast<int>(topic.crossRefs.size())) return false;
  return true;
}

// The help window's view of the file, as the installer gives it: a topic
// that cannot be shown becomes a line saying so.
class HelpFileSource : public platform::textui::HelpSource {
 public:
  explicit HelpFileSource(installer::HelpFile& file) : file_(file) {}
  std::vector<int> IndexTopics() const override {
    return std::vector<int>(file_.index().begin(), file_.index().end());
  }
  std::string TopicName(int topic) const override { return file_.TopicName(topic); }
  bool TopicText(int topic, std::string& text) const override {
    const installer::HelpTopicStatus status = file_.ReadTopicText(topic, text);
    if (status == installer::HelpTopicStatus::kShown) return true;
    text = "\r";
    text += status == installer::HelpTopicStatus::kDamaged ? installer::kDamagedHelpText
                                                           : installer::kNoHelpText;
    return true;
  }

 private:
  installer::HelpFile& file_;
};

// The help window on a headless screen, driven through the index into a
// topic and along its references, pages and history.
inline void BrowseHelpWindow(installer::HelpFile& file) {
  namespace ui = platform::textui;
  auto owned = std::make_unique<ui::HeadlessBackend>();
  ui::HeadlessBackend* backend = owned.get();
  ui::Display display(std::move(owned));
  ui::ColorSet colors;
  for (size_t i = 0; i < colors.pairs.size(); ++i)
    colors.pairs[i] = {static_cast<uint8_t>(0x10 + i), static_cast<uint8_t>(0x07)};
  HelpFileSource source(file);
  ui::HelpWindow window(display, ui::Rect(1, 1, 79, 23), colors, source);
  window.Open();
  window.ShowIndex();
  backend->PushKeys("Down Down End PgUp Home Down Enter");
  if (window.Process() == ui::cc::kSelect) {
    window.ShowTopic(window.ChosenTopic());
  } else {
    window.ShowTopic(1);
  }
  backend->PushKeys(
      "Tab Tab Enter PgDn Right Right Right Down Shift+Tab Enter PgDn PgDn PgUp Left Up "
      "Alt+F1 Alt+F1 Alt+F1 F1 Down Enter Tab Enter Esc Esc Esc");
  window.Process();
  display.Flush();
}

// Opens `data` as the help file and reads every topic (the first 64 and
// those of the topic index), laid out as the window does and in one page.
// Returns false when a check fails.
inline bool HelpFileOnce(const uint8_t* data, size_t size) {
  MemoryDos fs(/*keepData=*/false);
  fs.AddFile("INSTALL.HLP", std::vector<uint8_t>(data, data + size));
  ScopedMemoryDos scope(fs);
  {
    installer::HelpFile file;
    if (file.Open("INSTALL.HLP") != installer::HelpOpenStatus::kOpen) return fs.OpenHandles() == 0;
    std::vector<int> topics;
    for (int t = 0; t <= std::min(file.topicCount() + 1, 64); ++t) topics.push_back(t);
    for (size_t i = 0; i < file.index().size() && i < 64; ++i) topics.push_back(file.index()[i]);
    for (int t : topics) {
      file.TopicName(t);
      for (int linesPerPage : {0, 14}) {
        const installer::HelpTopic topic = file.ReadTopic(t, linesPerPage);
        if (!TopicIsDrawable(topic)) return false;
        if (topic.number != t) return false;
      }
    }
    BrowseHelpWindow(file);
  }
  return fs.OpenHandles() == 0;
}

}  // namespace memorydos
