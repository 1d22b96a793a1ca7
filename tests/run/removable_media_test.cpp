// The diskette of this platform: the first removable medium mounted where desktops mount them,
// chosen from a mount table and a /sys/block tree that the test writes itself.
#include "run/removable_media.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "temp_dir.h"

namespace dbimport {
namespace {

namespace fs = std::filesystem;

// A /sys/block tree: each disk with its removable flag and its partitions as subdirectories.
void AddDisk(const std::string& sys_block, const std::string& disk, bool removable,
             const std::vector<std::string>& partitions) {
  fs::create_directories(sys_block + "/" + disk);
  std::ofstream(sys_block + "/" + disk + "/removable") << (removable ? "1\n" : "0\n");
  for (const std::string& p : partitions) fs::create_directories(sys_block + "/" + disk + "/" + p);
}

TEST(RemovableMedia, FirstRemovableMediumWhereDesktopsMountThem) {
  testing::TempDir tmp;
  const std::string sys = tmp / "block";
  AddDisk(sys, "sda", false, {"sda1", "sda2"});  // the built-in disk
  AddDisk(sys, "sdb", true, {"sdb1"});           // a USB stick
  AddDisk(sys, "sdc", true, {});                 // a stick without a partition table
  AddDisk(sys, "mmcblk0", true, {"mmcblk0p1"});  // a memory card
  AddDisk(sys, "nvme0n1", false, {"nvme0n1p1"});
  const std::string root = "/dev/sda1 / ext4 rw 0 0\n";
  const struct {
    const char* name;
    std::string table;
    const char* user;
    std::string expected;
  } cases[] = {
      {"nothing mounted there", root, "anna", ""},
      {"a stick in the user's media directory", root + "/dev/sdb1 /media/anna/STICK vfat rw 0 0\n", "anna",
       "/media/anna/STICK"},
      {"the run/media layout", root + "/dev/sdb1 /run/media/anna/STICK vfat rw 0 0\n", "anna", "/run/media/anna/STICK"},
      {"directly below /media", root + "/dev/sdc /media/usb0 vfat rw 0 0\n", "anna", "/media/usb0"},
      {"another user's run/media is not ours", root + "/dev/sdb1 /run/media/bert/STICK vfat rw 0 0\n", "anna", ""},
      {"a fixed disk below /media is no diskette", root + "/dev/sda2 /media/anna/DATEN ext4 rw 0 0\n", "anna", ""},
      {"an NVMe partition below /media", root + "/dev/nvme0n1p1 /media/backup ext4 rw 0 0\n", "anna", ""},
      {"the first of two, in the table's order",
       root + "/dev/sda2 /media/anna/DATEN ext4 rw 0 0\n/dev/mmcblk0p1 /media/anna/KARTE vfat rw 0 0\n"
              "/dev/sdb1 /media/anna/STICK vfat rw 0 0\n",
       "anna", "/media/anna/KARTE"},
      {"blanks in the label are octal escapes", root + "/dev/sdb1 /media/anna/MEIN\\040STICK vfat rw 0 0\n", "anna",
       "/media/anna/MEIN STICK"},
      {"a removable device mounted elsewhere", root + "/dev/sdb1 /mnt/stick vfat rw 0 0\n", "anna", ""},
      {"deeper than one level", root + "/dev/sdb1 /media/anna/STICK/sub vfat rw 0 0\n", "anna", ""},
      {"no block device: a tmpfs below /media", root + "tmpfs /media/ram tmpfs rw 0 0\n", "anna", ""},
      {"no user name known: /media/* still counts",
       root + "/dev/sdb1 /media/anna/STICK vfat rw 0 0\n/dev/sdc /media/usb vfat rw 0 0\n", "", "/media/usb"},
      {"a device the tree does not know", root + "/dev/sdz1 /media/anna/X vfat rw 0 0\n", "anna", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindRemovableMedium(c.table, sys, c.user), c.expected);
  }
}

// A link to the device (as mount tables name /dev/disk/by-label/...) is followed to its disk.
TEST(RemovableMedia, DeviceLinksAreFollowed) {
  testing::TempDir tmp;
  const std::string sys = tmp / "block";
  AddDisk(sys, "sdb", true, {"sdb1"});
  AddDisk(sys, "sda", false, {"sda1"});
  // The link's target stands for the device node: a file named like the kernel's device.
  fs::create_directories(tmp / "dev");
  std::ofstream(tmp / "dev/sdb1") << "";
  fs::create_directories(tmp / "by-label");
  fs::create_symlink(tmp / "dev/sdb1", tmp / "by-label/STICK");
  const std::string table = "/dev/sda1 / ext4 rw 0 0\n" + (tmp / "by-label/STICK") + " /media/anna/STICK vfat rw 0 0\n";
  EXPECT_EQ(FindRemovableMedium(table, sys, "anna"), "/media/anna/STICK");
}

TEST(RemovableMedia, DefaultIsAMediumOrTheFloppy) {
  // On this machine: whatever is mounted, the answer is a mount point below /media or /run/media,
  // or the floppy's.
  const std::string d = DefaultDiskette();
  EXPECT_TRUE(d == kFallbackDiskette || d.rfind("/media/", 0) == 0 || d.rfind("/run/media/", 0) == 0) << d;
}

}  // namespace
}  // namespace dbimport
