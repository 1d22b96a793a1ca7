#include "app/drives.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "run/mount_table.h"

namespace dbimport {

namespace {

// File system types that hold no user files: kernel and runtime interfaces.
const std::set<std::string> kPseudoTypes = {"proc",       "sysfs",  "devtmpfs",  "devpts",  "cgroup",      "cgroup2",
                                            "securityfs", "pstore", "bpf",       "debugfs", "tracefs",     "configfs",
                                            "fusectl",    "mqueue", "hugetlbfs", "autofs",  "binfmt_misc", "efivarfs",
                                            "rpc_pipefs", "nsfs",   "selinuxfs", "ramfs",   "nfsd"};

// Trees that only hold kernel, device and runtime state, whatever is mounted there.
const char* const kPseudoTrees[] = {"/proc", "/sys", "/dev", "/run"};

bool IsUnder(const std::string& path, const std::string& root) {
  if (root == "/") return !path.empty() && path[0] == '/';
  return path == root ||
         (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

}  // namespace

std::vector<std::string> ParseMountRoots(const std::string& mount_table) {
  std::set<std::string> roots;
  for (const MountEntry& e : ParseMountTable(mount_table)) {
    const std::string& mount_point = e.mount_point;
    if (mount_point.empty() || mount_point[0] != '/') continue;
    if (kPseudoTypes.count(e.type) != 0) continue;
    if (std::any_of(std::begin(kPseudoTrees), std::end(kPseudoTrees),
                    [&](const char* t) { return IsUnder(mount_point, t); }))
      continue;
    roots.insert(mount_point);
  }
  roots.erase("/");
  std::vector<std::string> out = {"/"};
  out.insert(out.end(), roots.begin(), roots.end());
  return out;
}

std::vector<std::string> MountRoots() {
  const std::optional<std::string> text = ReadMountTable();
  if (!text) return {"/"};
  std::vector<std::string> out;
  for (const std::string& root : ParseMountRoots(*text)) {
    std::error_code ec;
    if (root == "/" || std::filesystem::is_directory(root, ec)) out.push_back(root);
  }
  return out;
}

std::string DriveOf(const std::string& path, const std::vector<std::string>& roots) {
  std::string best = "/";
  for (const std::string& root : roots)
    if (IsUnder(path, root) && root.size() > best.size()) best = root;
  return best;
}

}  // namespace dbimport
