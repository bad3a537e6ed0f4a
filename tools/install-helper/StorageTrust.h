#pragma once
// Whether a user can change a file's bytes underneath the file system, behind the back of what
// root has read: by writing the storage itself (a disk image the user owns) or because the file
// system is served by something the user controls (FUSE, a network server). Such a file can show
// root one set of bytes and the installer another once its cached pages are dropped, so the
// helper installs a copy of it instead.
//
// The rule, read from the file's own mount in /proc/self/mountinfo (not from st_dev, which on
// btrfs is an anonymous device): trusted only when the file system type is ext4, xfs, btrfs or
// f2fs, its source is a block device, and no block device beneath it (following
// /sys/dev/block/M:m/slaves through device-mapper and md layers, partitions to their disk, every
// device of a btrfs file system) is a loop device whose backing file the user can write, or a
// device that a program serves (nbd, ublk). Everything else (tmpfs, FUSE, network file systems,
// overlays) is not trusted.

#include <string>
#include <sys/types.h>

namespace StorageTrust {

struct Verdict
{
    bool trusted = false;
    std::string reason; // why not, in words for the log; empty when trusted
};

// Judges the file system of the open file `fd` for the user `user`. Reads /proc and /sys.
Verdict judge(int fd, uid_t user);

} // namespace StorageTrust
