// The mount table of this system as /proc/self/mounts gives it: one line per mounted file system,
// device, mount point, type and options separated by blanks, names with octal escapes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dbimport {

struct MountEntry {
  std::string device;       // the mounted device or source, unescaped
  std::string mount_point;  // unescaped
  std::string type;
};

// The entries of `mount_table`, in its order; lines without three fields are skipped, and octal
// escapes such as "\040" (a blank) are decoded.
std::vector<MountEntry> ParseMountTable(const std::string& mount_table);

// The text of /proc/self/mounts; nullopt when it cannot be read.
std::optional<std::string> ReadMountTable();

}  // namespace dbimport
