// The file-open dialog and host directory listing.
#include "platform/textui/file_dialog.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/textui/application.h"

namespace platform::textui {

namespace fs = std::filesystem;

namespace {

bool HasWildcard(std::string_view s) {
  return s.find_first_of("*?") != std::string_view::npos;
}

bool MatchFrom(std::string_view p, std::string_view n) {
  size_t pi = 0, ni = 0, starP = std::string_view::npos, starN = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == '?' || std::tolower(static_cast<unsigned char>(p[pi])) ==
                                              std::tolower(static_cast<unsigned char>(n[ni])))) {
      ++pi, ++ni;
    } else if (pi < p.size() && p[pi] == '*') {
      starP = pi++;
      starN = ni;
    } else if (starP != std::string_view::npos) {
      pi = starP + 1;
      ni = ++starN;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

std::string Normal(const fs::path& p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*" || pattern == "*") return true;
  if (MatchFrom(pattern, name)) return true;
  // "NAME.*" also matches "NAME" without an extension, as on DOS.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos)
    return MatchFrom(pattern.substr(0, pattern.size() - 2), name);
  return false;
}

bool ListHostDirectory(const std::string& dir, std::vector<DirEntry>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir.empty() ? "." : dir, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code e2;
    bool isDir = it->is_directory(e2);
    out.push_back({it->path().filename().string(), isDir});
  }
  return true;
}

FileDialog::FileDialog(Options options)
    : Dialog(Rect(0, 0, 50, 18), options.title), opt_(std::move(options)) {
  wildcard_ = opt_.wildcard.empty() ? "*.*" : opt_.wildcard;
  std::error_code ec;
  dir_ = opt_.directory.empty() ? fs::current_path(ec).string() : Normal(opt_.directory);
  auto name = std::make_unique<InputLine>(Rect(3, 3, 31, 4), opt_.maxName);
  name_ = name.get();
  Add(std::move(name));
  Add(std::make_unique<History>(Rect(31, 3, 34, 4), name_, opt_.historyId));
  Add(std::make_unique<Label>(Rect(2, 2, 3 + MarkedLength(opt_.inputLabel) + 1, 3), opt_.inputLabel,
                              name_));
  ScrollBar* sb = Add(std::make_unique<ScrollBar>(Rect(31, 6, 32, 15)));
  list_ = Add(std::make_unique<ListBox>(Rect(3, 6, 31, 15), sb));
  Add(std::make_unique<Label>(Rect(2, 5, 10, 6), "~F~iles", list_));
  Add(std::make_unique<Button>(Rect(35, 3, 47, 5), "O~K~", cmOK, true));
  Add(std::make_unique<Button>(Rect(35, 6, 47, 8), "Cancel", cmCancel));
  info_ = Add(std::make_unique<StaticText>(Rect(3, 16, 47, 17), ""));
  name_->SetText(wildcard_);
  ReadDirectory();
  name_->Select();
}

void FileDialog::ReadDirectory() {
  std::vector<DirEntry> entries;
  if (opt_.lister) opt_.lister(dir_, entries);
  std::vector<std::string> files, dirs;
  for (const auto& e : entries) {
    if (e.name == "." || e.name == "..") continue;
    if (e.directory) {
      dirs.push_back(e.name);
    } else if (WildcardMatch(wildcard_, e.name)) {
      std::string full = Normal(fs::path(dir_) / e.name);
      if (!opt_.fileTest || opt_.fileTest(full)) files.push_back(e.name);
    }
  }
  auto byName = [](const std::string& a, const std::string& b) {
    std::string la = a, lb = b;
    for (auto& c : la) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& c : lb) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return la != lb ? la < lb : a < b;
  };
  std::sort(files.begin(), files.end(), byName);
  std::sort(dirs.begin(), dirs.end(), byName);
  names_.items = files;
  isDir_.assign(files.size(), false);
  if (dir_ != "/") {
    names_.items.push_back("../");
    isDir_.push_back(true);
  }
  for (auto& d : dirs) {
    names_.items.push_back(d + "/");
    isDir_.push_back(true);
  }
  list_->NewList(&names_);
  info_->SetText(Normal(fs::path(dir_) / wildcard_));
}

std::string FileDialog::ExpandedName() const {
  std::string n = name_->Text();
  while (!n.empty() && n.back() == ' ') n.pop_back();
  while (!n.empty() && n.front() == ' ') n.erase(0, 1);
  if (opt_.toHostPath && !n.empty()) n = opt_.toHostPath(n);
  fs::path p(n);
  if (!p.is_absolute()) p = fs::path(dir_) / p;
  return Normal(p);
}

bool FileDialog::Accept() {
  std::string n = name_->Text();
  if (n.find_first_not_of(' ') == std::string::npos) return false;
  std::string full = ExpandedName();
  fs::path p(full);
  if (HasWildcard(p.filename().string())) {
    wildcard_ = p.filename().string();
    dir_ = Normal(p.parent_path());
    name_->SetText(wildcard_);
    ReadDirectory();
    return false;
  }
  std::error_code ec;
  if (fs::is_directory(full, ec)) {
    dir_ = full;
    name_->SetText(wildcard_);
    ReadDirectory();
    return false;
  }
  return true;
}

bool FileDialog::Valid(uint16_t command) {
  if (command != cmOK) return true;
  if (!Accept()) {
    name_->Select();
    return false;
  }
  Event rec = Event::Command(cmRecordHistory, 0, evBroadcast);
  Group::HandleEvent(rec);
  return true;
}

void FileDialog::HandleEvent(Event& ev) {
  Dialog::HandleEvent(ev);
  if (ev.what == evBroadcast && ev.command == cmFileFocused && ev.infoPtr() == list_) {
    int i = list_->Focused();
    if (i >= 0 && i < static_cast<int>(names_.items.size()) && !name_->IsFocused()) {
      name_->SetText(isDir_[i] ? names_.items[i] + wildcard_ : names_.items[i]);
    }
  } else if (ev.what == evBroadcast && ev.command == cmListItemSelected && ev.infoPtr() == list_) {
    App()->PutEvent(Event::Command(cmOK));
    ev.Clear();
  }
}

void FileDialog::GetData(DataRecord& rec) const {
  rec.values = {ExpandedName()};
}

void FileDialog::SetData(const DataRecord& rec) {
  if (rec.size() == 0) return;
  auto* s = std::get_if<std::string>(&rec[0]);
  if (!s || s->empty()) return;
  fs::path p(*s);
  std::error_code ec;
  if (p.has_parent_path() && fs::is_directory(p.parent_path(), ec)) {
    dir_ = Normal(p.is_absolute() ? p.parent_path() : fs::path(dir_) / p.parent_path());
    name_->SetText(p.filename().string());
  } else {
    name_->SetText(*s);
  }
  ReadDirectory();
}

uint16_t RunFileDialog(Application& app, FileDialog::Options options, std::string& fileName) {
  DataRecord rec{fileName};
  uint16_t r = app.ExecDialog(std::make_unique<FileDialog>(std::move(options)), &rec);
  if (r == cmOK) fileName = rec.Get<std::string>(0);
  return r;
}

}  // namespace platform::textui
