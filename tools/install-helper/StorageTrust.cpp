/*
 * Judges whether a given user could change the storage beneath an open file from outside its file
 * system. The entry point finds the descriptor's mount, accepts only a few file system types whose
 * source is a block device, and then walks down through sysfs: from a partition to its disk, from
 * a loop device to its backing file, from a stacked device to its slaves. The two functions of
 * that walk call each other and return a reason for refusal, or nothing if they found none; the
 * first reason ends the walk and becomes the verdict's text.
 */
#include "StorageTrust.h"

#include "RootOwnedPath.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/btrfs.h>
#include <linux/loop.h>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace StorageTrust {

namespace {

constexpr std::array trustedTypes{"ext4", "xfs", "btrfs", "f2fs"};
// Device-mapper over md over a partition of a loop device is three layers; anything deeper than
// this is not followed, and not trusted.
constexpr int deepestLayer = 8;

struct Mount
{
    std::string type;
    std::string source;
    dev_t device = 0; // the superblock's device (anonymous on btrfs)
};

// mountinfo writes space, tab, newline and backslash as \ooo.
std::string unescaped(const std::string& text)
{
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Three characters must follow the backslash, otherwise it is copied as it stands. In
        // "a\040b" the digits 040 are octal for 32, a space; the index skips them and the loop's
        // own step moves on to "b".
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string digits = text.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                plain += char(std::strtol(digits.c_str(), nullptr, 8));
                i += 3;
                continue;
            }
        }
        plain += text[i];
    }
    return plain;
}

// Gives nothing if the table cannot be opened, no line carries the id, or the matching line has no
// file system type.
std::optional<Mount> mountWithId(long id)
{
    FILE* table = std::fopen("/proc/self/mountinfo", "re");
    if (!table)
        return std::nullopt;
    std::optional<Mount> found;
    char* line = nullptr;
    std::size_t capacity = 0;
    while (::getline(&line, &capacity, table) > 0) {
        std::istringstream fields{std::string(line)};
        long mountId = -1;
        long parent = -1;
        std::string numbers;
        fields >> mountId >> parent >> numbers;
        if (mountId != id)
            continue;
        std::string field;
        // The number of optional fields before the "-" varies from line to line, so the type can
        // only be found by looking for the separator.
        while (fields >> field && field != "-") {
        }
        Mount mount;
        fields >> mount.type >> mount.source;
        // Unescaping has to wait until the line is split, or a space within the source would cut
        // it in two.
        mount.source = unescaped(mount.source);
        unsigned major = 0;
        unsigned minor = 0;
        if (std::sscanf(numbers.c_str(), "%u:%u", &major, &minor) == 2)
            mount.device = makedev(major, minor);
        if (!mount.type.empty())
            found = mount;
        break;
    }
    // getline allocates and regrows this one buffer, so it is freed once after the loop; leaving
    // the loop by break rather than return keeps that true for a match too.
    std::free(line);
    std::fclose(table);
    return found;
}

// An unreadable file and a blank first line both give an empty string, which callers take as "not
// known".
std::string readLine(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "re");
    if (!file)
        return {};
    char buffer[PATH_MAX + 32] = {};
    const bool got = std::fgets(buffer, sizeof buffer, file) != nullptr;
    std::fclose(file);
    std::string text = got ? buffer : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::optional<dev_t> deviceNumberIn(const std::string& sysfsFolder)
{
    unsigned major = 0;
    unsigned minor = 0;
    // The file holds text such as "259:2". If it is missing, the empty string yields no numbers
    // and the result is empty.
    if (std::sscanf(readLine(sysfsFolder + "/dev").c_str(), "%u:%u", &major, &minor) != 2)
        return std::nullopt;
    return makedev(major, minor);
}

bool exists(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

// Names starting with a dot are left out, "." and ".." among them. A folder that cannot be opened
// gives the same empty list as one without entries.
std::vector<std::string> entriesOf(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* listing = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(listing)) {
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        }
        ::closedir(listing);
    }
    return names;
}

// Root can write any storage; the rule guards against everybody else.
bool writableBy(const struct stat& status, uid_t user)
{
    if (user == 0)
        return false;
    // Ownership is enough even without the write bit, because an owner can grant it to himself
    // with chmod.
    if (status.st_uid == user || (status.st_mode & S_IWOTH))
        return true;
    if (!(status.st_mode & S_IWGRP))
        return false;
    if (status.st_gid == 0)
        return false;
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return true; // an unknown user's groups cannot be ruled out
    if (found->pw_gid == status.st_gid)
        return true;
    int count = 64;
    std::vector<gid_t> groups(64);
    // If 64 slots are too few, the call fails and leaves the needed number in count, so the second
    // try has room. Should that fail as well, the answer is the cautious one: writable.
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(std::size_t(count));
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0)
            return true;
    }
    groups.resize(std::size_t(count));
    for (const gid_t group : groups) {
        if (group == status.st_gid)
            return true;
    }
    return false;
}

std::optional<std::string> whyNotTrustedDevice(dev_t device, uid_t user, int depth);

// A loop device's backing file, identified by what the loop driver holds (not only by its name,
// which the user may have moved).
std::optional<std::string> whyNotTrustedLoop(const std::string& name, const std::string& sysfs, uid_t user, int depth)
{
    const std::string backing = readLine(sysfs + "/loop/backing_file");
    if (backing.empty() || backing.ends_with(" (deleted)"))
        return "it lies on the disk image of " + name + ", whose file cannot be checked";
    const int loopFd = ::open(("/dev/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    loop_info64 info {};
    const bool known = loopFd >= 0 && ::ioctl(loopFd, LOOP_GET_STATUS64, &info) == 0;
    if (loopFd >= 0)
        ::close(loopFd);
    struct stat status {};
    // The path may by now lead to a different file. Inode numbers repeat across file systems, so
    // both inode and device must match what the driver reports.
    if (!known || ::stat(backing.c_str(), &status) != 0 || status.st_ino != info.lo_inode ||
        status.st_dev != dev_t(info.lo_device))
        return "it lies on the disk image of " + name + ", whose file cannot be checked";
    if (writableBy(status, user))
        return "it lies on the disk image “" + backing + "”, which user " + std::to_string(user) + " can write";
    if (major(status.st_dev) != 0)
        return whyNotTrustedDevice(status.st_dev, user, depth + 1);
    return std::nullopt;
}

// Depth starts at 0 and grows by one per layer. For device-mapper over md over a loop partition,
// the calls run at depths 0, 1 and 2, and the device holding the loop's backing file is checked at
// 3.
std::optional<std::string> whyNotTrustedDevice(dev_t device, uid_t user, int depth)
{
    const std::string number = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    if (depth > deepestLayer)
        return "its storage is stacked deeper than can be followed";
    char resolved[PATH_MAX] = {};
    // The entry is a symbolic link, and the steps below need the real folder to derive the disk
    // and its name. Anonymous numbers such as 0:45 have no entry and end here.
    if (!::realpath(("/sys/dev/block/" + number).c_str(), resolved))
        return "its storage (device " + number + ") is not a block device";
    std::string sysfs = resolved;
    // A partition's folder lies inside its disk's, so ".../sda/sda1" becomes ".../sda"; the loop
    // and slaves folders are then looked up on the whole disk. This does not count as a layer.
    if (exists(sysfs + "/partition"))
        sysfs = sysfs.substr(0, sysfs.find_last_of('/'));
    const std::string name = sysfs.substr(sysfs.find_last_of('/') + 1);
    if (name.starts_with("nbd") || name.starts_with("ublk"))
        return "its storage " + name + " is served by a program";
    if (exists(sysfs + "/loop")) {
        if (auto fault = whyNotTrustedLoop(name, sysfs, user, depth))
            return fault;
    }
    // A device may span several others, and one bad slave is enough to refuse it.
    for (const std::string& slave : entriesOf(sysfs + "/slaves")) {
        const auto below = deviceNumberIn(sysfs + "/slaves/" + slave);
        if (!below)
            return "its storage " + name + " lies on " + slave + ", which cannot be checked";
        if (auto fault = whyNotTrustedDevice(*below, user, depth + 1))
            return fault;
    }
    return std::nullopt;
}

// Every device of the btrfs file system that `fd` lies on.
std::optional<std::vector<dev_t>> btrfsDevices(int fd)
{
    btrfs_ioctl_fs_info_args info {};
    if (::ioctl(fd, BTRFS_IOC_FS_INFO, &info) != 0)
        return std::nullopt;
    char uuid[40];
    const unsigned char* id = info.fsid;
    // Sysfs names the folder after the file system id in dashed lower-case hex: 36 characters and
    // the terminator, which fit the 40 bytes.
    std::snprintf(uuid, sizeof uuid, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", id[0],
                  id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11], id[12], id[13], id[14],
                  id[15]);
    const std::string folder = std::string("/sys/fs/btrfs/") + uuid + "/devices";
    std::vector<dev_t> devices;
    for (const std::string& entry : entriesOf(folder)) {
        const auto device = deviceNumberIn(folder + "/" + entry);
        if (!device)
            return std::nullopt;
        devices.push_back(*device);
    }
    // An empty list must count as failure: the caller's loop over the devices would otherwise run
    // zero times and allow the storage.
    if (devices.empty())
        return std::nullopt;
    return devices;
}

} // namespace

Verdict judge(int fd, uid_t user)
{
    const auto mount = mountWithId(platform::trust::mountIdOf(fd));
    if (!mount)
        return {false, "its mount cannot be found in /proc/self/mountinfo"};
    bool allowed = false;
    for (const char* type : trustedTypes)
        allowed = allowed || mount->type == type;
    if (!allowed)
        return {false, "its file system is " + mount->type + ", not a local disk's"};
    struct stat source {};
    // Sources such as "tmpfs" or "server:/export" already fail the leading slash test. stat
    // follows links, so a /dev/mapper name is judged by the device it leads to.
    if (mount->source.empty() || mount->source.front() != '/' || ::stat(mount->source.c_str(), &source) != 0 ||
        !S_ISBLK(source.st_mode))
        return {false, "its file system's source " + mount->source + " is not a block device"};

    std::vector<dev_t> devices{mount->device};
    // The mount's own number is anonymous on btrfs and leads to no block device, so the member
    // devices take its place; each one has to pass.
    if (mount->type == "btrfs") {
        const auto all = btrfsDevices(fd);
        if (!all)
            return {false, "the devices of its btrfs file system cannot be listed"};
        devices = *all;
    }
    for (const dev_t device : devices) {
        if (auto fault = whyNotTrustedDevice(device, user, 0))
            return {false, *fault};
    }
    return {true, {}};
}

} // namespace StorageTrust
