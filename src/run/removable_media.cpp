#include "run/removable_media.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "run/mount_table.h"

namespace dbimport {
namespace fs = std::filesystem;

namespace {

// True when `path` is `parent` + "/" + one more name (no deeper level, not empty).
bool IsChildOf(const std::string& path, const std::string& parent) {
  if (path.size() <= parent.size() + 1 || path.compare(0, parent.size(), parent) != 0 || path[parent.size()] != '/')
    return false;
  return path.find('/', parent.size() + 1) == std::string::npos;
}

bool WhereDesktopsMount(const std::string& mount_point, const std::string& user) {
  if (!user.empty() && (IsChildOf(mount_point, "/media/" + user) || IsChildOf(mount_point, "/run/media/" + user)))
    return true;
  return IsChildOf(mount_point, "/media");
}

// The kernel's name of the block device `device` ("/dev/sdb1" -> "sdb1"), after links such as
// /dev/disk/by-label/STICK where they can be followed.
std::string BlockName(const std::string& device) {
  std::error_code ec;
  fs::path p = device;
  const fs::path real = fs::canonical(p, ec);
  if (!ec) p = real;
  return p.filename().string();
}

bool RemovableFlag(const fs::path& disk) {
  std::ifstream in(disk / "removable");
  char c = 0;
  return in.get(c) && c == '1';
}

bool IsRemovable(const std::string& name, const fs::path& sys_block) {
  if (name.empty() || name == "." || name == "..") return false;
  std::error_code ec;
  if (fs::exists(sys_block / name / "removable", ec)) return RemovableFlag(sys_block / name);
  // A partition: the disk whose directory holds one of its name.
  for (fs::directory_iterator it(sys_block, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sub;
    if (fs::is_directory(it->path() / name, sub)) return RemovableFlag(it->path());
  }
  return false;
}

std::string UserName() {
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
  const char* user = std::getenv("USER");
  return user != nullptr ? user : "";
}

}  // namespace

std::string FindRemovableMedium(const std::string& mount_table, const std::string& sys_block, const std::string& user) {
  for (const MountEntry& e : ParseMountTable(mount_table)) {
    if (!WhereDesktopsMount(e.mount_point, user)) continue;
    if (IsRemovable(BlockName(e.device), sys_block)) return e.mount_point;
  }
  return "";
}

std::string DefaultDiskette() {
  const std::optional<std::string> table = ReadMountTable();
  if (table) {
    std::string medium = FindRemovableMedium(*table, "/sys/block", UserName());
    if (!medium.empty()) return medium;
  }
  return kFallbackDiskette;
}

}  // namespace dbimport
