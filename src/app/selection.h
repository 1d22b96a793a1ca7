// The source selection window's handlers and what its lists show: the drive list, the directory
// list and the file list with its pattern. The handlers keep Text1 and QuellVerz describing the
// directory shown last; the shell only displays what they set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run/import_window.h"

namespace dbimport {

// Drive1 selects `drive` (one of w.drive1_roots): Dir1 moves to the directory last shown on that
// drive, or to its root when there is none (or it is gone).
void Drive1_Change(ImportWindow& w, const std::string& drive);

// Dir1's path changed: the file list follows, Text1 shows QuellDatei when the directory holds it,
// QuellVerz = Dir1's path + "/".
void Dir1_Change(ImportWindow& w);

// The buttons: 0 "&Import" runs DBErstellen with both buttons disabled; 1 "&Abbruch" ends the
// program with kExitRefused (throws ProgramEnded); any other index does nothing.
void Command1_Click(ImportWindow& w, std::int16_t index);

// Sets Dir1's path, which (like every change of it) runs Dir1_Change. Setting the path it already
// shows runs it as well, so the lists are read afresh.
void SetDir1Path(ImportWindow& w, const std::string& path);

// Whether `name` matches the file list pattern `pattern` ('*' any run, '?' one character), without
// regard to ASCII case, as the old file system matched.
bool MatchesPattern(const std::string& name, const std::string& pattern);

// File1's entries for `directory`: the ordinary files (a link counts by what it points to) whose
// names match `pattern`, not hidden (names beginning with "."), sorted without regard to case.
// Empty when the directory cannot be read.
std::vector<std::string> ListMatchingFiles(const std::string& directory, const std::string& pattern);

// One line of the directory list: the chain of directories from "/" down to the one shown, then its
// subdirectories (not hidden ones), sorted without regard to case.
struct DirectoryEntry {
  std::string label;  // "/" for the root, else the last name
  std::string path;   // where opening the entry leads
  int depth = 0;      // indentation level
  bool open = false;  // part of the chain (an open folder); false for a subdirectory
};
std::vector<DirectoryEntry> DirectoryListEntries(const std::string& path);

// The parent of an absolute path without trailing "/": "/a/b" -> "/a", "/a" -> "/".
std::string ParentDirectory(const std::string& path);
// `dir` followed by `name` with one "/" between them ("/" + "x" gives "/x").
std::string JoinDirectory(const std::string& dir, const std::string& name);

}  // namespace dbimport
