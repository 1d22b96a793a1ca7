#include "app/selection.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "app/drives.h"
#include "base/text.h"
#include "convert/conversion_run.h"

namespace dbimport {
namespace fs = std::filesystem;

namespace {

bool LessIgnoringCase(const std::string& a, const std::string& b) {
  const std::string ua = UpperAscii(a), ub = UpperAscii(b);
  return ua != ub ? ua < ub : a < b;
}

bool MatchFrom(const std::string& name, std::size_t n, const std::string& pattern, std::size_t p) {
  while (p < pattern.size()) {
    if (pattern[p] == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      if (p == pattern.size()) return true;
      for (std::size_t k = n; k <= name.size(); ++k)
        if (MatchFrom(name, k, pattern, p)) return true;
      return false;
    }
    if (n == name.size()) return false;
    if (pattern[p] != '?' && UpperAscii(std::string(1, pattern[p])) != UpperAscii(std::string(1, name[n])))
      return false;
    ++p;
    ++n;
  }
  return n == name.size();
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void Drive1_Change(ImportWindow& w, const std::string& drive) {
  w.drive1_drive = drive;
  const auto it = w.drive_dirs.find(drive);
  // The directory last shown there, unless it has gone in the meantime.
  const std::string path = it != w.drive_dirs.end() && IsDirectory(it->second) ? it->second : drive;
  SetDir1Path(w, path);
}

void Dir1_Change(ImportWindow& w) {
  w.file1_entries = ListMatchingFiles(w.dir1_path, w.file1_pattern);
  w.shell.ShowFileList(w.file1_entries);
  w.text1.clear();
  w.shell.SetText1(w.text1);
  const std::string wanted = UpperAscii(w.ctx.QuellDatei);
  for (const std::string& entry : w.file1_entries) {
    if (UpperAscii(entry) == wanted) {
      w.text1 = w.ctx.QuellDatei;
      w.shell.SetText1(w.text1);
    }
  }
  w.ctx.QuellVerz = w.dir1_path + "/";
}

void Command1_Click(ImportWindow& w, std::int16_t index) {
  switch (index) {
    case 0:
      SetButtonEnabled(w, 0, false);
      SetButtonEnabled(w, 1, false);
      DBErstellen(w);
      SetButtonEnabled(w, 0, true);
      SetButtonEnabled(w, 1, true);
      break;
    case 1:
      EndProgram(w, kExitRefused);
    default:
      break;
  }
}

void SetDir1Path(ImportWindow& w, const std::string& path) {
  w.dir1_path = path;
  w.drive_dirs[DriveOf(path, w.drive1_roots)] = path;
  w.shell.ShowDirectory(path);
  Dir1_Change(w);
}

bool MatchesPattern(const std::string& name, const std::string& pattern) { return MatchFrom(name, 0, pattern, 0); }

std::vector<std::string> ListMatchingFiles(const std::string& directory, const std::string& pattern) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code type_ec;
    if (!fs::is_regular_file(it->path(), type_ec)) continue;  // follows links
    if (MatchesPattern(name, pattern)) names.push_back(name);
  }
  std::sort(names.begin(), names.end(), LessIgnoringCase);
  return names;
}

std::vector<DirectoryEntry> DirectoryListEntries(const std::string& path) {
  std::vector<DirectoryEntry> chain;
  for (std::string p = path;; p = ParentDirectory(p)) {
    chain.push_back({p == "/" ? "/" : std::string(NamePart(p)), p, 0, true});
    if (p == "/" || p.empty() || DirectoryPart(p).empty()) break;
  }
  std::reverse(chain.begin(), chain.end());
  for (std::size_t i = 0; i < chain.size(); ++i) chain[i].depth = static_cast<int>(i);

  std::vector<std::string> subdirs;
  std::error_code ec;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code type_ec;
    if (fs::is_directory(it->path(), type_ec)) subdirs.push_back(name);
  }
  std::sort(subdirs.begin(), subdirs.end(), LessIgnoringCase);
  const int depth = static_cast<int>(chain.size());
  for (const std::string& name : subdirs) chain.push_back({name, JoinDirectory(path, name), depth, false});
  return chain;
}

std::string ParentDirectory(const std::string& path) { return DirectoryPart(path).empty() ? "/" : ParentPath(path); }

std::string JoinDirectory(const std::string& dir, const std::string& name) { return JoinPath(dir, name); }

}  // namespace dbimport
