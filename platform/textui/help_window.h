// The help window over a help source: topics in pages with cross-references,
// the topic index, and the history of topics seen.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/textui/framed_window.h"
#include "platform/textui/window_input.h"

namespace platform::textui {

// The help window's view of a help file: topic names, the topic index, and a
// topic's text decoded into display codes (0 end, 1..3 attributes, 4 hi lo
// cross-reference target, 5 reference text start/end, 12 new page, 13 new line).
class HelpSource {
 public:
  virtual ~HelpSource() = default;
  virtual std::vector<int> IndexTopics() const = 0;
  virtual std::string TopicName(int topic) const = 0;
  // False for a topic that does not exist.
  virtual bool TopicText(int topic, std::string& text) const = 0;
};

class HelpWindow : public FramedWindow {
 public:
  HelpWindow(Display& d, const Rect& interior, const ColorSet& colors, HelpSource& source);

  // What is shown: a topic or the topic index.
  void ShowTopic(int topic);
  void ShowIndex();
  bool ShowingIndex() const { return showingIndex_; }
  int Topic() const { return topic_; }
  int Page() const { return page_; }
  int PageCount() const { return static_cast<int>(pages_.size()); }
  int SelectedXref() const { return xref_; }
  int XrefCount() const { return static_cast<int>(xrefs_.size()); }
  // Takes keys: inside a topic Tab/Shift-Tab move between cross-references,
  // Enter follows one, F1 shows the index, Alt+F1 the previous topic, PgUp/PgDn
  // turn pages, Left/Right scroll sideways, Up/Down move between references.
  // Returns 4 on Esc, 3 when a topic was chosen in the index (ChosenTopic).
  int Process();
  int ChosenTopic() const { return chosen_; }
  // Sees each key first: return cc::kNone to let the window handle it, -2 when
  // the hook took it, or a command to return from Process.
  std::function<int(HelpWindow&, KeyCode)> keyHook;
  std::string indexTitle = " Topic Index ";
  std::string moreMarker = " \x18\x19 for more ";
  std::string pageMarker = std::string(" ") + "PgUp" + "/" + "PgDn" + " for more ";
  void Draw() override;

 private:
  struct Xref {
    int topic, page, row, col, length;
  };
  struct Run {
    int row, col;
    std::string text;
    int role;
    int xref;  // -1 for plain text
  };
  void Layout(const std::string& text);
  // One step of Process each: true from the index ones when a topic was chosen.
  bool HandleIndexClick(const Event& ev);
  void HandleTopicClick(Point p);
  bool HandleIndexKey(KeyCode k);
  void HandleTopicKey(KeyCode k);
  void FollowXref(int topic);  // remembers the topic shown, for Alt+F1
  void ShowPreviousTopic();
  void SelectXref(int step);
  void SelectFirstXrefOnPage();
  HelpSource& source_;
  bool showingIndex_ = true;
  int topic_ = 0, page_ = 0, xref_ = -1, chosen_ = 0, hscroll_ = 0;
  std::vector<std::vector<Run>> pages_;
  std::vector<Xref> xrefs_;
  std::vector<int> history_;
  std::vector<int> index_;
  int indexSel_ = 0, indexTop_ = 0;
};

}  // namespace platform::textui
