// Table names: "DATA;INDEX" with spaces removed, and the file names derived
// from them.
#include <algorithm>

#include "recordmgr/internal.h"

namespace recordmgr {
namespace {

constexpr size_t kNameLimit = 192;

// DOS names keep the DOS limits; host paths are not cut.
void CutForDos(std::string& s, size_t limit) {
  // The limit applies to DOS paths alone, so a host path of any length passes through whole.
  if (s.size() > limit && platform::dos::IsDosPath(s)) s.resize(limit);
}

}  // namespace

std::string WithExtension(std::string_view name, std::string_view ext) {
  std::string out(name);
  size_t lastSep = out.find_last_of("\\/");
  size_t dot = out.find_last_of('.');
  // A dot counts only within the last path component: "DIR.V1\PAT" keeps its directory's dot and
  // gains a new one, while "PAT.OLD" is cut back to "PAT.".
  if (dot != std::string::npos && (lastSep == std::string::npos || dot > lastSep)) {
    out.resize(dot + 1);
  } else {
    out.push_back('.');
  }
  out.append(ext);
  CutForDos(out, kDosPathLimit);
  return out;
}

TableNames DeriveTableNames(std::string_view name) {
  std::string text(name);
  // Spaces still count towards the limit here, as they are removed only afterwards.
  CutForDos(text, kNameLimit);
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  std::string dataName = text;
  std::string indexName = text;
  size_t semi = text.find(';');
  // "PAT;IDX;X" gives PAT.DAT, PAT.DIA and IDX.IX, and what follows a second semicolon is ignored.
  // Without a semicolon all three files share one base name.
  if (semi != std::string::npos) {
    dataName = text.substr(0, semi);
    std::string rest = text.substr(semi + 1);
    size_t semi2 = rest.find(';');
    indexName = semi2 == std::string::npos ? rest : rest.substr(0, semi2);
  }
  TableNames names;
  names.data = WithExtension(dataName, "DAT");
  names.dialog = WithExtension(dataName, "DIA");
  names.index = WithExtension(indexName, "IX");
  return names;
}

std::string TableDataFileName(std::string_view name) {
  return DeriveTableNames(name).data;
}

}  // namespace recordmgr
