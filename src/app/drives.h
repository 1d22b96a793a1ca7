// The drive list of this platform: the root paths of the mounted file systems, pseudo file systems
// (kernel interfaces, device and runtime trees) left out, and the drive a path lies on.
#pragma once

#include <string>
#include <vector>

namespace dbimport {

// The mount points of a mount table in the format of /proc/self/mounts (octal escapes such as
// "\040" decoded), without pseudo file systems and without anything below /proc, /sys, /dev and
// /run. "/" is always first; the rest follow in path order, each once.
std::vector<std::string> ParseMountRoots(const std::string& mount_table);

// ParseMountRoots of /proc/self/mounts, keeping only roots that are directories; {"/"} when the
// table cannot be read.
std::vector<std::string> MountRoots();

// The root of `roots` that `path` lies on: the longest one that is `path` or a parent of it.
// "/" when none is (an absolute path always lies on "/").
std::string DriveOf(const std::string& path, const std::vector<std::string>& roots);

}  // namespace dbimport
