// The "diskette" of this platform. The old program copied the error files to "a:\"; machines
// today have USB sticks and memory cards, which desktops mount below /media or /run/media. Without
// --diskette the copy goes to the first such medium mounted when the user answers Yes.
#pragma once

#include <string>

namespace dbimport {

// Where the copy goes when no removable medium is mounted: the old floppy mount point.
inline constexpr const char* kFallbackDiskette = "/media/floppy0";

// The mount point of the first entry of `mount_table` (the text of /proc/self/mounts) that is
// mounted at /media/<user>/<name>, /run/media/<user>/<name> or /media/<name> and whose device is a
// removable block device after `sys_block`, a directory laid out as /sys/block: <disk>/removable
// holds "1" for a removable disk, and a partition is the subdirectory <disk>/<partition>. Devices
// are found by their name (/dev/sdb1 is sdb1), symbolic links resolved where they exist. Empty
// when there is no such entry.
std::string FindRemovableMedium(const std::string& mount_table, const std::string& sys_block, const std::string& user);

// FindRemovableMedium on this system (/proc/self/mounts, /sys/block, this user's name), or
// kFallbackDiskette when there is none.
std::string DefaultDiskette();

}  // namespace dbimport
