// The installer's help window over "Install.HLP".
#include "installer/help_window.h"

#include "installer/message_boxes.h"

namespace installer {

namespace tui = platform::textui;

// The help file as the kit's help window reads it. A topic that is absent
// or cannot be read shows a line that says so, never another topic's text.
class HelpWindowScreens::Source : public tui::HelpSource {
 public:
  void SetFile(HelpFile* file) { file_ = file; }

  std::vector<int> IndexTopics() const override {
    if (file_ == nullptr) return {};
    return std::vector<int>(file_->index().begin(), file_->index().end());
  }
  std::string TopicName(int topic) const override {
    return file_ != nullptr ? file_->TopicName(topic) : std::string();
  }
  bool TopicText(int topic, std::string& text) const override {
    HelpTopicStatus status = HelpTopicStatus::kAbsent;
    if (file_ != nullptr) status = file_->ReadTopicText(topic, text);
    if (status == HelpTopicStatus::kShown) return true;
    text = "\r";
    text += status == HelpTopicStatus::kDamaged ? kDamagedHelpText : kNoHelpText;
    return true;
  }

 private:
  HelpFile* file_ = nullptr;
};

HelpWindowScreens::HelpWindowScreens(InstallerUi& ui)
    : ui_(ui), source_(std::make_unique<Source>()) {}

HelpWindowScreens::~HelpWindowScreens() {
  if (window_) CloseHelpWindow();
}

void HelpWindowScreens::ShowAlert(std::string_view line1, std::string_view line2,
                                  std::string_view line3) {
  installer::ShowAlert(ui_, line1, line2, line3);
}

void HelpWindowScreens::OpenHelpWindow(const HelpFile&) {
  savedStatus_ = ui_.status().Text();
  ui_.status().SetText(std::string(kHelpStatusText));
  // Columns 2 to 79, rows 2 to 23 of the screen.
  window_ = std::make_unique<tui::HelpWindow>(ui_.display(), tui::Rect(1, 1, 79, 23), ui_.setB(),
                                              *source_);
  window_->indexTitle = std::string(kHelpIndexTitle);
}

void HelpWindowScreens::CloseHelpWindow() {
  if (window_) window_->Close();
  window_.reset();
  source_->SetFile(nullptr);
  ui_.status().SetText(savedStatus_);
}

HelpWindowResult HelpWindowScreens::RunHelpWindow(HelpFile& file, int topic) {
  source_->SetFile(&file);
  if (topic == 0) {
    window_->ShowIndex();
  } else {
    window_->ShowTopic(topic);
  }
  HelpWindowResult result;
  result.command = window_->Process() == tui::cc::kSelect ? kHelpCommandEnter : kHelpCommandEsc;
  result.topic = window_->ChosenTopic();
  result.showingIndex = window_->ShowingIndex();
  return result;
}

void ShowHelp(InstallerUi& ui, int topic) {
  HelpWindowScreens screens(ui);
  RunHelpSession(topic, screens, ui.places());
}

}  // namespace installer
