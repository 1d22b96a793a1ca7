// The contents of a settings store file: the registry editor's export format, held line by line so
// that writing it back keeps every line that no edit touched exactly as it was, in the file's own
// encoding. Key paths are relative to HKEY_CURRENT_USER ("Software\Foo"; "" is the root itself);
// sections of other root keys are kept but belong to no key of this file. Names are matched
// without regard to case.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dbimport {

// How the file's text is stored on disk; writing keeps it.
enum class RegistryEncoding {
  kUtf8,         // no byte-order mark (also the choice for a new file)
  kUtf8Bom,      // EF BB BF
  kUtf16Le,      // FF FE, the registry editor's own 5.00 exports
  kCodePage1252  // REGEDIT4 exports without a byte-order mark
};

class RegistryFile {
 public:
  // An empty store as a new file gets it: UTF-8, the 5.00 header, CRLF line ends.
  RegistryFile();

  // Reads the bytes of a store file. An empty file (or one with just a byte-order mark) is an empty
  // store. Throws SettingsError naming the first bad line for a bad header, an unterminated
  // section or string, a bad escape, bytes that are no text, a value outside any section, an
  // unknown line, a key or value given twice.
  static RegistryFile Parse(std::string_view bytes);

  // The file's bytes: untouched lines as read, new lines in the file's encoding and line end.
  // Throws SettingsError when a new text cannot be stored in the file's encoding (code page 1252).
  std::string Serialize() const;

  RegistryEncoding encoding() const { return encoding_; }

  // True for the root and for every key that has a section, or a section below it.
  bool HasKey(std::string_view path) const;

  // The names of the direct subkeys, in the order in which their sections first appear in the
  // file (new keys are placed after the last section of their parent's subtree, so they come last).
  std::vector<std::string> SubKeys(std::string_view path) const;

  // The text of a string value ("name"="text"); nullopt when the key or value is missing or the
  // value is of another kind. An empty `name` is the default value (@).
  std::optional<std::string> StringValue(std::string_view path, std::string_view name) const;

  // Creates the key and every missing key above it, each as a section of its own. Returns true
  // when something was added. Throws SettingsError for an empty name inside the path.
  bool CreateKey(std::string_view path);

  // Sets a string value, creating the key; an existing value keeps the spelling of its name and
  // its place. Returns true when the file changed. Throws SettingsError for a line break or other
  // control character in the name or text.
  bool SetStringValue(std::string_view path, std::string_view name, std::string_view text);

  // Removes a key with its values. Returns false (and changes nothing) for the root, a missing
  // key and a key that still has subkeys.
  bool DeleteKey(std::string_view path);

  // Whether two names are equal without regard to case (ASCII and Latin-1 letters).
  static bool NamesEqual(std::string_view a, std::string_view b);

  // Counts the edits made since the file was read (keys created or removed, values set).
  std::size_t changes() const { return changes_; }

 private:
  struct Line {
    std::string text;  // decoded to UTF-8, without its line end
    std::string eol;   // "\r\n", "\n" or "" for a last line without one
  };
  struct Item {  // one value (possibly with continuation lines), or a blank or comment line
    std::vector<Line> lines;
    bool is_value = false;
    bool is_string = false;
    std::string name;  // decoded; "" for the default value
    std::string text;  // decoded, string values only
  };
  struct Section {
    Line header;
    bool current_user = false;
    std::vector<std::string> components;  // key names below the root
    std::vector<Item> items;
    std::size_t node = 0;  // its key in nodes_ (HKEY_CURRENT_USER sections only)
  };
  // One key of HKEY_CURRENT_USER: keys with a section and keys only implied by sections below.
  // The index makes every lookup cost the length of the path, not the size of the file.
  static constexpr std::size_t kNoNode = static_cast<std::size_t>(-1);
  struct Node {
    std::string name;  // spelled as in the first section that names the key
    std::size_t parent = kNoNode;
    int section = -1;                                            // its own section; -1 when only implied
    std::vector<std::size_t> children;                           // in the order in which their sections first appear
    std::unordered_map<std::string, std::size_t> child_by_name;  // folded name -> node
  };

  std::size_t FindNode(const std::vector<std::string>& components) const;
  int FindSection(const std::vector<std::string>& components) const;
  int IndexSection(std::size_t index);
  void RebuildIndex();
  void RenumberFrom(std::size_t index);
  std::size_t LastSectionBelow(std::size_t node) const;
  void MaterializeAncestors();
  void InsertSection(std::size_t index, std::vector<std::string> components);
  void EndBefore(std::size_t index);
  Section NewSection(std::vector<std::string> components) const;
  void EndWithBlankLine(std::vector<Item>& items, Line* fallback);
  std::string Eol() const;
  Item BlankItem() const;

  RegistryEncoding encoding_ = RegistryEncoding::kUtf8;
  Line header_;
  std::vector<Item> preamble_;  // lines between the header and the first section
  std::vector<Section> sections_;
  std::vector<Node> nodes_{Node{}};  // [0] is HKEY_CURRENT_USER itself
  std::size_t implied_ = 0;          // keys without a section of their own
  std::size_t changes_ = 0;
};

}  // namespace dbimport
