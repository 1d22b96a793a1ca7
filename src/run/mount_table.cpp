#include "run/mount_table.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace dbimport {

namespace {

// /proc/self/mounts writes blanks, tabs, newlines and backslashes in names as three octal digits.
std::string Unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.size() == 3 &&
          std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

}  // namespace

std::vector<MountEntry> ParseMountTable(const std::string& mount_table) {
  std::vector<MountEntry> out;
  std::istringstream in(mount_table);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    MountEntry e;
    if (!(fields >> e.device >> e.mount_point >> e.type)) continue;
    e.device = Unescape(e.device);
    e.mount_point = Unescape(e.mount_point);
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<std::string> ReadMountTable() {
  std::ifstream in("/proc/self/mounts");
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace dbimport
