// Reading, editing and writing the registry editor's export format, line by line.
#include "settings/registry_file.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "base/text.h"
#include "settings/settings_store.h"

namespace dbimport {
namespace {

constexpr std::string_view kHeader500 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";
constexpr std::string_view kCurrentUser = "HKEY_CURRENT_USER";
constexpr std::string_view kRootNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",     "HKEY_LOCAL_MACHINE",
                                           "HKEY_USERS",        "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG",
                                           "HKEY_DYN_DATA"};

[[noreturn]] void Malformed(int line, const std::string& what) {
  throw SettingsError("line " + std::to_string(line) + ": " + what, line);
}

int LineAt(std::string_view decoded_so_far) {
  return 1 + static_cast<int>(std::count(decoded_so_far.begin(), decoded_so_far.end(), '\n'));
}

std::string DecodeUtf16LeFile(std::string_view bytes) {
  Utf16Decoded decoded = DecodeUtf16Le(bytes, LoneSurrogate::kStop);
  if (decoded.stop == Utf16Decoded::Stop::kLoneSurrogate)
    Malformed(LineAt(decoded.text), "a lone UTF-16 surrogate: the file holds binary data, not text");
  if (decoded.stop == Utf16Decoded::Stop::kOddByte)
    Malformed(LineAt(decoded.text), "an odd number of bytes in a UTF-16 file");
  return std::move(decoded.text);
}

// Encodes UTF-8 text for the file; `text` is valid UTF-8 (it was decoded or checked before).
std::string Encode(std::string_view text, RegistryEncoding encoding) {
  if (encoding == RegistryEncoding::kUtf8) return std::string(text);
  if (encoding == RegistryEncoding::kUtf8Bom) return "\xEF\xBB\xBF" + std::string(text);
  if (encoding == RegistryEncoding::kUtf16Le) return "\xFF\xFE" + EncodeUtf16Le(text);
  // What was read as code page 1252 goes back byte for byte, the five unassigned bytes included.
  Cp1252Encoded encoded = EncodeCp1252(text, Cp1252Unassigned::kRoundTrip, std::nullopt);
  if (encoded.stopped_at == std::string_view::npos) return std::move(encoded.bytes);
  const std::size_t at = encoded.stopped_at;
  const std::size_t len = Utf8SequenceLength(text, at);
  const std::string ch = len == 0 ? std::string("\xEF\xBF\xBD") : std::string(text.substr(at, len));
  const int line = LineAt(text.substr(0, at));
  throw SettingsError("line " + std::to_string(line) + ": the character \"" + ch +
                          "\" cannot be stored in a REGEDIT4 file (code page 1252)",
                      line);
}

// The predefined root keys as FoldSettingsName gives them; [1] is HKEY_CURRENT_USER.
const std::vector<std::string>& FoldedRootNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (std::string_view r : kRootNames) out.push_back(FoldSettingsName(r));
    return out;
  }();
  return names;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  if (path.empty()) return parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('\\', start);
    parts.emplace_back(path.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

bool HasEmptyName(const std::vector<std::string>& components) {
  return std::any_of(components.begin(), components.end(), [](const auto& c) { return c.empty(); });
}

std::string Escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// Reads a quoted text starting after its opening quote; `pos` ends after the closing quote.
std::string Unquote(std::string_view s, std::size_t& pos, int line, const char* what) {
  std::string out;
  while (true) {
    if (pos >= s.size()) Malformed(line, std::string("unterminated ") + what + " (no closing quote)");
    const char c = s[pos++];
    if (c == '"') return out;
    if (c == '\\') {
      if (pos >= s.size() || (s[pos] != '\\' && s[pos] != '"')) {
        Malformed(line, std::string("bad escape in ") + what + " (only \\\\ and \\\" are allowed after a backslash)");
      }
      out += s[pos++];
      continue;
    }
    out += c;
  }
}

bool IsKnownKind(std::string_view data) {
  auto starts = [&data](std::string_view prefix) {
    return data.size() >= prefix.size() && RegistryFile::NamesEqual(data.substr(0, prefix.size()), prefix);
  };
  if (data == "-" || starts("dword:") || starts("hex:")) return true;
  if (!starts("hex(")) return false;
  const std::size_t close = data.find("):");
  if (close == std::string_view::npos || close == 4) return false;
  return std::all_of(data.begin() + 4, data.begin() + static_cast<std::ptrdiff_t>(close),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

bool ContainsControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

}  // namespace

RegistryFile::RegistryFile() : header_{std::string(kHeader500), "\r\n"} {}

bool RegistryFile::NamesEqual(std::string_view a, std::string_view b) {
  return FoldSettingsName(a) == FoldSettingsName(b);
}

std::string RegistryFile::Eol() const { return header_.eol.empty() ? "\r\n" : header_.eol; }

RegistryFile::Item RegistryFile::BlankItem() const {
  Item item;
  item.lines.push_back(Line{"", Eol()});
  return item;
}

RegistryFile RegistryFile::Parse(std::string_view bytes) {
  RegistryFile file;
  std::string text;
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
    file.encoding_ = RegistryEncoding::kUtf16Le;
    text = DecodeUtf16LeFile(bytes.substr(2));
  } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
    Malformed(1, "UTF-16 big-endian is not supported; save the file as UTF-16LE or UTF-8");
  } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    file.encoding_ = RegistryEncoding::kUtf8Bom;
    text = bytes.substr(3);
  } else if (bytes.substr(0, kHeader4.size()) == kHeader4) {
    file.encoding_ = RegistryEncoding::kCodePage1252;
    text = DecodeCp1252(bytes);
  } else {
    text = bytes;
  }
  if (file.encoding_ == RegistryEncoding::kUtf8 || file.encoding_ == RegistryEncoding::kUtf8Bom) {
    const std::size_t bad = InvalidUtf8At(text);
    if (bad != std::string::npos) {
      Malformed(LineAt(std::string_view(text).substr(0, bad)), "bytes that are not UTF-8 text");
    }
  }
  if (text.empty()) return file;

  // Split into lines; a CR belongs to the line end only right before a LF.
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    Line line;
    if (nl == std::string::npos) {
      line.text = text.substr(start);
      start = text.size();
    } else {
      line.text = text.substr(start, nl - start);
      line.eol = "\n";
      if (!line.text.empty() && line.text.back() == '\r') {
        line.text.pop_back();
        line.eol = "\r\n";
      }
      start = nl + 1;
    }
    if (std::any_of(line.text.begin(), line.text.end(), [](char c) {
          const auto b = static_cast<unsigned char>(c);
          return (b < 0x20 && b != '\t') || b == 0x7F;
        })) {
      Malformed(static_cast<int>(lines.size()) + 1, "control characters: the file holds binary data, not text");
    }
    lines.push_back(std::move(line));
  }

  const std::string_view header = TrimRight(lines[0].text);
  const bool regedit4 = header == kHeader4;
  if (!regedit4 && header != kHeader500) {
    Malformed(1, "the first line must be \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\"");
  }
  if (file.encoding_ == RegistryEncoding::kUtf16Le && regedit4) {
    Malformed(1, "a REGEDIT4 file cannot be UTF-16");
  }
  file.header_ = lines[0];

  std::vector<int> section_lines;               // the line of each section, for duplicate reports
  std::unordered_set<std::string> value_names;  // folded, of the current section
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    const std::string_view s = TrimLeft(lines[i].text);
    Item item;
    item.lines.push_back(lines[i]);
    if (s.empty() || s.front() == ';') {
      (file.sections_.empty() ? file.preamble_ : file.sections_.back().items).push_back(std::move(item));
      continue;
    }
    if (s.front() == '[') {
      const std::string_view closed = TrimRight(s);
      if (closed.size() < 2 || closed.back() != ']') Malformed(number, "unterminated section line (no closing \"]\")");
      const std::string_view inner = closed.substr(1, closed.size() - 2);
      if (!inner.empty() && inner.front() == '-') {
        Malformed(number, "a key deletion line ([-...]) has no place in the settings store");
      }
      std::vector<std::string> parts = SplitPath(inner);
      const std::string root = parts.empty() ? std::string() : FoldSettingsName(parts[0]);
      if (std::find(FoldedRootNames().begin(), FoldedRootNames().end(), root) == FoldedRootNames().end()) {
        Malformed(number, "the section does not start with a root key such as HKEY_CURRENT_USER");
      }
      Section section;
      section.header = lines[i];
      section.current_user = root == FoldedRootNames()[1];
      section.components.assign(parts.begin() + 1, parts.end());
      if (HasEmptyName(section.components)) Malformed(number, "an empty key name in the section line");
      file.sections_.push_back(std::move(section));
      section_lines.push_back(number);
      value_names.clear();
      if (file.sections_.back().current_user) {
        const int earlier = file.IndexSection(file.sections_.size() - 1);
        if (earlier >= 0) {
          Malformed(number, "the key is given a second time (first at line " +
                                std::to_string(section_lines[static_cast<std::size_t>(earlier)]) + ")");
        }
      }
      continue;
    }
    if (s.front() != '"' && s.front() != '@') {
      Malformed(number, "neither a section, a value, a comment nor an empty line");
    }
    if (file.sections_.empty()) Malformed(number, "a value outside any section");
    std::size_t pos = 1;
    item.is_value = true;
    if (s.front() == '"') item.name = Unquote(s, pos, number, "value name");
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    if (pos >= s.size() || s[pos] != '=') Malformed(number, "no \"=\" after the value name");
    ++pos;
    const std::string_view data = TrimRight(TrimLeft(s.substr(pos)));
    if (!data.empty() && data.front() == '"') {
      std::size_t at = 1;
      item.is_string = true;
      item.text = Unquote(data, at, number, "text");
      if (at != data.size()) Malformed(number, "text after the closing quote of the value");
    } else {
      if (!IsKnownKind(data))
        Malformed(number, "an unknown kind of value (expected \"text\", dword:, hex: or hex(n):)");
      // Binary values continue on the next line after a trailing backslash; kept as they are.
      std::size_t last = i;
      while (!TrimRight(lines[last].text).empty() && TrimRight(lines[last].text).back() == '\\') {
        if (++last >= lines.size()) Malformed(number, "the value is continued past the end of the file");
        item.lines.push_back(lines[last]);
      }
      i = last;
    }
    if (!value_names.insert(FoldSettingsName(item.name)).second) {
      Malformed(number, "the value \"" + item.name + "\" is given twice in its section");
    }
    file.sections_.back().items.push_back(std::move(item));
  }
  return file;
}

std::string RegistryFile::Serialize() const {
  std::string text;
  auto add = [&text](const Line& line) {
    text += line.text;
    text += line.eol;
  };
  add(header_);
  auto add_items = [&add](const std::vector<Item>& items) {
    for (const Item& item : items) {
      for (const Line& line : item.lines) add(line);
    }
  };
  add_items(preamble_);
  for (const Section& section : sections_) {
    add(section.header);
    add_items(section.items);
  }
  return Encode(text, encoding_);
}

// Adds section `index` (of HKEY_CURRENT_USER) to the key index, creating the keys on its path.
// Returns the earlier section of the same key, or -1.
int RegistryFile::IndexSection(std::size_t index) {
  std::size_t node = 0;
  for (const std::string& name : sections_[index].components) {
    std::string folded = FoldSettingsName(name);
    const auto found = nodes_[node].child_by_name.find(folded);
    if (found != nodes_[node].child_by_name.end()) {
      node = found->second;
      continue;
    }
    const std::size_t child = nodes_.size();
    Node added;
    added.name = name;
    added.parent = node;
    nodes_.push_back(std::move(added));
    nodes_[node].children.push_back(child);
    nodes_[node].child_by_name.emplace(std::move(folded), child);
    ++implied_;
    node = child;
  }
  if (nodes_[node].section >= 0) return nodes_[node].section;
  if (node != 0) --implied_;
  nodes_[node].section = static_cast<int>(index);
  sections_[index].node = node;
  return -1;
}

void RegistryFile::RebuildIndex() {
  nodes_.assign(1, Node{});
  implied_ = 0;
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    if (sections_[i].current_user) IndexSection(i);
  }
}

// After sections were inserted or removed at `index`: the keys learn their sections' new places.
void RegistryFile::RenumberFrom(std::size_t index) {
  for (std::size_t i = index; i < sections_.size(); ++i) {
    if (sections_[i].current_user) nodes_[sections_[i].node].section = static_cast<int>(i);
  }
}

std::size_t RegistryFile::FindNode(const std::vector<std::string>& components) const {
  std::size_t node = 0;
  for (const std::string& name : components) {
    const auto found = nodes_[node].child_by_name.find(FoldSettingsName(name));
    if (found == nodes_[node].child_by_name.end()) return kNoNode;
    node = found->second;
  }
  return node;
}

int RegistryFile::FindSection(const std::vector<std::string>& components) const {
  const std::size_t node = FindNode(components);
  return node == kNoNode ? -1 : nodes_[node].section;
}

// The last section of the key's subtree, its own included; -1 when there is none.
std::size_t RegistryFile::LastSectionBelow(std::size_t node) const {
  int last = -1;
  std::vector<std::size_t> pending = {node};
  while (!pending.empty()) {
    const Node& n = nodes_[pending.back()];
    pending.pop_back();
    last = std::max(last, n.section);
    pending.insert(pending.end(), n.children.begin(), n.children.end());
  }
  return last < 0 ? kNoNode : static_cast<std::size_t>(last);
}

bool RegistryFile::HasKey(std::string_view path) const {
  const auto components = SplitPath(path);
  if (HasEmptyName(components)) return false;
  return FindNode(components) != kNoNode;
}

std::vector<std::string> RegistryFile::SubKeys(std::string_view path) const {
  const auto components = SplitPath(path);
  std::vector<std::string> names;
  if (HasEmptyName(components)) return names;
  const std::size_t node = FindNode(components);
  if (node == kNoNode) return names;
  for (const std::size_t child : nodes_[node].children) names.push_back(nodes_[child].name);
  return names;
}

std::optional<std::string> RegistryFile::StringValue(std::string_view path, std::string_view name) const {
  const auto components = SplitPath(path);
  if (HasEmptyName(components)) return std::nullopt;
  const int index = FindSection(components);
  if (index < 0) return std::nullopt;
  for (const Item& item : sections_[static_cast<std::size_t>(index)].items) {
    if (item.is_value && NamesEqual(item.name, name)) {
      return item.is_string ? std::optional<std::string>(item.text) : std::nullopt;
    }
  }
  return std::nullopt;
}

void RegistryFile::EndWithBlankLine(std::vector<Item>& items, Line* fallback) {
  Line* last = items.empty() ? fallback : &items.back().lines.back();
  if (last->eol.empty()) last->eol = Eol();
  if (items.empty() || !TrimRight(last->text).empty()) items.push_back(BlankItem());
}

// A new section goes after an empty line; the section before `index` (or the lines before the
// first section) end with one.
void RegistryFile::EndBefore(std::size_t index) {
  if (index == 0) {
    EndWithBlankLine(preamble_, &header_);
  } else {
    EndWithBlankLine(sections_[index - 1].items, &sections_[index - 1].header);
  }
}

RegistryFile::Section RegistryFile::NewSection(std::vector<std::string> components) const {
  Section section;
  section.header.text = "[" + std::string(kCurrentUser);
  for (const std::string& name : components) section.header.text += "\\" + name;
  section.header.text += "]";
  section.header.eol = Eol();
  section.current_user = true;
  section.components = std::move(components);
  section.items.push_back(BlankItem());
  return section;
}

// Inserts the section of a new key whose parent is in the index already.
void RegistryFile::InsertSection(std::size_t index, std::vector<std::string> components) {
  EndBefore(index);
  sections_.insert(sections_.begin() + static_cast<std::ptrdiff_t>(index), NewSection(std::move(components)));
  RenumberFrom(index + 1);
  IndexSection(index);
  ++changes_;
}

// A section implies the keys above it (an import creates them); before an edit each of them gets a
// section of its own, placed before the first section below it, so that it survives the edit. One
// pass: the first section met below an implied key is the first one below it.
void RegistryFile::MaterializeAncestors() {
  if (implied_ == 0) return;
  std::vector<Section> old = std::move(sections_);
  sections_.clear();
  sections_.reserve(old.size() + implied_);
  std::vector<bool> given(nodes_.size(), false);
  std::vector<std::size_t> ancestors;
  for (Section& section : old) {
    if (section.current_user) {
      ancestors.clear();
      for (std::size_t n = nodes_[section.node].parent; n != 0 && n != kNoNode; n = nodes_[n].parent) {
        ancestors.push_back(n);
      }
      // Shallow first: ancestor k (from the root) is the key of the first k + 1 names.
      for (std::size_t k = 0; k < ancestors.size(); ++k) {
        const std::size_t n = ancestors[ancestors.size() - 1 - k];
        if (nodes_[n].section >= 0 || given[n]) continue;
        given[n] = true;
        EndBefore(sections_.size());
        sections_.push_back(NewSection(std::vector<std::string>(
            section.components.begin(), section.components.begin() + static_cast<std::ptrdiff_t>(k + 1))));
      }
    }
    sections_.push_back(std::move(section));
  }
  RebuildIndex();
  ++changes_;
}

bool RegistryFile::CreateKey(std::string_view path) {
  const auto components = SplitPath(path);
  if (HasEmptyName(components)) throw SettingsError("an empty key name in \"" + std::string(path) + "\"");
  const std::size_t before = sections_.size();
  MaterializeAncestors();
  std::size_t node = 0;
  std::vector<std::string> spelled;  // the path as the file spells the keys that exist
  for (const std::string& name : components) {
    const auto found = nodes_[node].child_by_name.find(FoldSettingsName(name));
    if (found != nodes_[node].child_by_name.end()) {
      node = found->second;
      spelled = sections_[static_cast<std::size_t>(nodes_[node].section)].components;
      continue;
    }
    // After the last section of the parent's subtree.
    const std::size_t last = LastSectionBelow(node);
    const std::size_t index = last == kNoNode ? sections_.size() : last + 1;
    spelled.push_back(name);
    InsertSection(index, spelled);
    node = sections_[index].node;
  }
  return sections_.size() != before;
}

bool RegistryFile::SetStringValue(std::string_view path, std::string_view name, std::string_view text) {
  for (std::string_view s : {name, text}) {
    if (ContainsControl(s)) throw SettingsError("a line break or control character in \"" + std::string(s) + "\"");
    if (InvalidUtf8At(s) != std::string_view::npos) throw SettingsError("a text that is not UTF-8");
  }
  bool changed = CreateKey(path);
  Section& section = sections_[static_cast<std::size_t>(FindSection(SplitPath(path)))];
  auto line_for = [&text](std::string_view written_name) {
    return (written_name.empty() ? std::string("@") : "\"" + Escape(written_name) + "\"") + "=\"" + Escape(text) + "\"";
  };
  for (Item& item : section.items) {
    if (!item.is_value || !NamesEqual(item.name, name)) continue;
    if (item.is_string && item.text == text) return changed;
    item.lines = {Line{line_for(item.name), item.lines.back().eol}};
    item.is_string = true;
    item.text = std::string(text);
    ++changes_;
    return true;
  }
  std::size_t pos = 0;
  for (std::size_t i = 0; i < section.items.size(); ++i) {
    if (section.items[i].is_value) pos = i + 1;
  }
  Line& before = pos == 0 ? section.header : section.items[pos - 1].lines.back();
  if (before.eol.empty()) before.eol = Eol();
  Item item;
  item.lines = {Line{line_for(name), Eol()}};
  item.is_value = true;
  item.is_string = true;
  item.name = std::string(name);
  item.text = std::string(text);
  section.items.insert(section.items.begin() + static_cast<std::ptrdiff_t>(pos), std::move(item));
  ++changes_;
  return true;
}

bool RegistryFile::DeleteKey(std::string_view path) {
  const auto components = SplitPath(path);
  if (components.empty() || HasEmptyName(components)) return false;
  std::size_t node = FindNode(components);
  if (node == kNoNode || !nodes_[node].children.empty()) return false;
  MaterializeAncestors();
  node = FindNode(components);
  const int index = nodes_[node].section;  // a key without subkeys has a section of its own
  sections_.erase(sections_.begin() + index);
  RenumberFrom(static_cast<std::size_t>(index));
  Node& parent = nodes_[nodes_[node].parent];
  parent.children.erase(std::find(parent.children.begin(), parent.children.end(), node));
  parent.child_by_name.erase(FoldSettingsName(nodes_[node].name));
  nodes_[node] = Node{};  // unreachable from here on
  ++changes_;
  return true;
}

}  // namespace dbimport
