/*
 * Decides whether a path can be changed by anyone but root, and opens a folder that belongs to
 * root or to a given user. whyNotRootOwned() checks names and link targets from "/" down and
 * returns a fault text or nothing. openUsersFolder() makes a similar walk with open descriptors;
 * at the first folder not owned by root it hands the rest of the path to openBeneath(), which
 * follows no links and stays on one mount. Descriptors returned by the two opening functions
 * belong to the caller.
 */
#include "RootOwnedPath.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace platform::trust {

namespace {

// One budget for a whole walk, nested targets included, so that links in a circle come to an end.
constexpr int maximumLinks = 32;

// Missing and "a part of it is not a folder" read alike: a path below a folder that only root
// may list must not tell the user which of its parts exist.
std::string missingText(const std::string& path)
{
    return "“" + path + "” is missing or is not a folder";
}

// Group and world write bits count against an item, with two exceptions. A link's own mode bits
// grant nothing on Linux, and in a sticky folder such as /tmp (mode 1777) users cannot rename or
// remove entries that root owns.
std::optional<std::string> whyNotSafeItem(const std::string& path, const struct stat& status)
{
    if (status.st_uid != 0)
        return "“" + path + "” is owned by user " + std::to_string(status.st_uid) + ", not by root";
    const bool stickyFolder = S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX);
    if (!S_ISLNK(status.st_mode) && (status.st_mode & (S_IWGRP | S_IWOTH)) && !stickyFolder)
        return "“" + path + "” is writable by " + ((status.st_mode & S_IWOTH) ? "other users" : "its group");
    return std::nullopt;
}

// "/usr//./lib/" gives "usr" and "lib". A ".." is kept, since each caller treats it differently.
std::vector<std::string> components(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = path.find('/', start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return parts;
}

// Walks `path` from "/" (resolving ".." textually on what has been checked so far); `resolved`
// becomes the path with every link replaced by its target.
std::optional<std::string> walk(const std::string& path, std::string& resolved, int& linksLeft)
{
    if (path.empty() || path.front() != '/')
        return "“" + path + "” is not an absolute path";
    struct stat status {};
    if (::lstat("/", &status) != 0)
        return std::string("“/” cannot be examined: ") + std::strerror(errno);
    if (auto fault = whyNotSafeItem("/", status))
        return fault;
    // assign(), not = "/": GCC 12 at -O3 reports a false -Wrestrict for the literal once walk() is inlined.
    resolved.assign(1, '/');
    for (const std::string& part : components(path)) {
        // Cutting the text is correct only because `resolved` holds no links: "/usr/lib" becomes
        // "/usr", "/usr" becomes "/", and "/" stays.
        if (part == "..") {
            const std::size_t slash = resolved.find_last_of('/');
            resolved = slash == 0 ? std::string("/") : resolved.substr(0, slash);
            continue;
        }
        const std::string next = (resolved == "/" ? "/" : resolved + "/") + part;
        if (::lstat(next.c_str(), &status) != 0) {
            if (errno == ENOENT || errno == ENOTDIR)
                return missingText(next);
            return "“" + next + "” cannot be examined: " + std::strerror(errno);
        }
        if (auto fault = whyNotSafeItem(next, status))
            return fault;
        // A plain file is accepted here too; if more parts follow it, the next lstat fails with
        // ENOTDIR.
        if (!S_ISLNK(status.st_mode)) {
            resolved = next;
            continue;
        }
        // The counter is shared by reference with the nested walks: 32 links pass, the next one
        // fails.
        if (--linksLeft < 0)
            return "“" + path + "” goes through too many symbolic links";
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t length = ::readlink(next.c_str(), target.data(), target.size() - 1);
        if (length < 0)
            return "“" + next + "” cannot be read: " + std::strerror(errno);
        std::string destination(target.data(), std::size_t(length));
        // A relative target starts at the folder that holds the link: /usr/bin/x pointing to
        // ../lib/y becomes "/usr/bin/../lib/y".
        if (destination.empty() || destination.front() != '/')
            destination = resolved + "/" + destination;
        std::string linked;
        // The target is checked from "/" again, because it may lead through folders not seen so
        // far.
        if (auto fault = walk(destination, linked, linksLeft))
            return fault;
        resolved = linked;
    }
    return std::nullopt;
}


// Closes the descriptors it holds when it goes.
struct Descriptors
{
    // Used as a stack: the last entry is the folder the walk stands in.
    std::vector<int> fds;
    ~Descriptors()
    {
        for (const int fd : fds)
            ::close(fd);
    }
    int back() const { return fds.back(); }
    void push(int fd) { fds.push_back(fd); }
    void pop()
    {
        ::close(fds.back());
        fds.pop_back();
    }
    // Passes ownership to the caller; the destructor closes what remains.
    int release()
    {
        const int fd = fds.back();
        fds.pop_back();
        return fd;
    }
};

// A descriptor that cannot be examined counts as lying on /proc, so callers refuse it.
bool onProc(int fd)
{
    struct statfs fileSystem {};
    return ::fstatfs(fd, &fileSystem) != 0 || fileSystem.f_type == PROC_SUPER_MAGIC;
}

// The fallback where openat2() is missing: one component at a time, none of them a link, each on
// the mount the walk started on.
int openBeneathByParts(int folderFd, const std::vector<std::string>& parts, int flags)
{
    // Without a mount id the boundary cannot be checked, so the call fails rather than going on
    // unchecked.
    const long mount = mountIdOf(folderFd);
    if (mount < 0) {
        errno = ENOSYS;
        return -1;
    }
    // folderFd stays the caller's: the loop closes only descriptors it opened itself.
    int current = folderFd;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const int next = ::openat(current, parts[i].c_str(),
                                  (last ? flags : O_RDONLY | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC);
        // Saved at once, because fstatat and close may overwrite errno.
        int reason = errno;
        // O_NOFOLLOW with O_DIRECTORY reports a link as "not a folder": tell it as the link it is.
        struct stat status {};
        if (next < 0 && reason == ENOTDIR && ::fstatat(current, parts[i].c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(status.st_mode))
            reason = ELOOP;
        if (current != folderFd)
            ::close(current);
        if (next < 0) {
            errno = reason;
            return -1;
        }
        // Mount ids also tell apart a bind mount of the same file system, which a device number
        // would not.
        if (mountIdOf(next) != mount) {
            ::close(next);
            errno = EXDEV;
            return -1;
        }
        current = next;
    }
    return current;
}

std::string joined(const std::deque<std::string>& parts)
{
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : "/") + part;
    return text;
}

} // namespace

std::optional<std::string> whyNotRootOwned(const std::string& path)
{
    std::string resolved;
    int linksLeft = maximumLinks;
    return walk(path, resolved, linksLeft);
}

// Reads the id from the kernel's text about the descriptor. Lines that do not match leave `mount`
// at -1, which is also the answer when the text cannot be opened or has no such line.
long mountIdOf(int fd)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
    FILE* info = std::fopen(path, "re");
    if (!info)
        return -1;
    long mount = -1;
    char line[256];
    while (std::fgets(line, sizeof line, info)) {
        if (std::sscanf(line, "mnt_id: %ld", &mount) == 1)
            break;
    }
    std::fclose(info);
    return mount;
}

// Returns -1 with errno set on failure; openUsersFolder() tells a link (ELOOP) from a mount
// boundary (EXDEV) by it.
int openBeneath(int folderFd, const std::string& relative, int flags)
{
    const std::vector<std::string> parts = components(relative);
    // The resolve flags below do not keep ".." from climbing above folderFd on the same mount, so
    // it is refused beforehand.
    if (parts.empty() || std::ranges::any_of(parts, [](const std::string& part) { return part == ".."; })) {
        errno = EINVAL;
        return -1;
    }
    open_how how{};
    how.flags = std::uint64_t(flags | O_CLOEXEC);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
    const long fd = ::syscall(SYS_openat2, folderFd, relative.c_str(), &how, sizeof how);
    // Only a kernel without the call leads to the fallback; another error is a real answer and
    // keeps its errno.
    if (fd >= 0 || errno != ENOSYS)
        return int(fd);
    return openBeneathByParts(folderFd, parts, flags);
}

// With no `user` given, the first owner other than root is accepted and reported in the result;
// with one given, that owner must match.
UsersFolder openUsersFolder(const std::string& path, std::optional<uid_t> user)
{
    UsersFolder result;
    const auto fail = [&result](std::string fault) {
        result.fault = std::move(fault);
        return result;
    };
    if (path.empty() || path.front() != '/')
        return fail("“" + path + "” is not an absolute path");
    // An early refusal by name; onProc() later catches /proc reached through a link or mounted
    // elsewhere.
    if (path == "/proc" || path.starts_with("/proc/"))
        return fail("“" + path + "” lies in /proc");
    std::deque<std::string> pending;
    for (std::string& part : components(path)) {
        // This applies to the path as given. A ".." from a link target is handled in the loop.
        if (part == "..")
            return fail("“" + path + "” is not a plain path");
        pending.push_back(std::move(part));
    }

    Descriptors folders;
    const int rootFd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return fail(std::string("“/” cannot be opened: ") + std::strerror(errno));
    folders.push(rootFd);
    struct stat status {};
    if (::fstat(rootFd, &status) != 0)
        return fail(std::string("“/” cannot be examined: ") + std::strerror(errno));
    if (auto fault = whyNotSafeItem("/", status))
        return fail(*fault);

    // Root's part: folders and links that only root can change, so the names can be looked up one
    // by one without a race; links are read and their targets walked the same way.
    std::string walked = "/";
    int linksLeft = maximumLinks;
    while (!pending.empty()) {
        const std::string part = pending.front();
        pending.pop_front();
        // The descriptor stack and the text in `walked` go up together; the entry for "/" is not
        // popped.
        if (part == "..") {
            if (folders.fds.size() > 1)
                folders.pop();
            const std::size_t slash = walked.find_last_of('/');
            walked = slash == 0 ? std::string("/") : walked.substr(0, slash);
            continue;
        }
        const std::string next = (walked == "/" ? "/" : walked + "/") + part;
        if (::fstatat(folders.back(), part.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT || errno == ENOTDIR)
                return fail(missingText(path));
            return fail("“" + next + "” cannot be examined: " + std::strerror(errno));
        }
        if (S_ISLNK(status.st_mode)) {
            // In a sticky folder any user can create a link, so its owner is checked before its
            // target is read.
            if (auto fault = whyNotSafeItem(next, status))
                return fail(*fault);
            if (--linksLeft < 0)
                return fail("“" + path + "” goes through too many symbolic links");
            std::vector<char> target(PATH_MAX + 1);
            const ssize_t length = ::readlinkat(folders.back(), part.c_str(), target.data(), target.size() - 1);
            // An empty target is refused as well, because front() below needs a character.
            if (length <= 0)
                return fail("“" + next + "” cannot be read: " + std::strerror(errno));
            const std::string destination(target.data(), std::size_t(length));
            if (destination.front() == '/') {
                while (folders.fds.size() > 1)
                    folders.pop();
                walked = "/";
            }
            const std::vector<std::string> linked = components(destination);
            // The target's parts go before what is left: for /data/x with /data pointing to
            // /srv/store, pending changes from "x" to "srv", "store", "x".
            pending.insert(pending.begin(), linked.begin(), linked.end());
            continue;
        }
        // O_NOFOLLOW matters although the name was just examined: it may have become a link since.
        const int fd = ::openat(folders.back(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
                return fail(missingText(path));
            return fail("“" + next + "” cannot be opened: " + std::strerror(errno));
        }
        folders.push(fd);
        // Asked again of the descriptor, so that the owner judged below is that of the folder
        // really opened.
        if (::fstat(fd, &status) != 0)
            return fail("“" + next + "” cannot be examined: " + std::strerror(errno));
        if (onProc(fd))
            return fail("“" + path + "” lies in /proc");
        walked = next;
        if (status.st_uid == 0) {
            if (auto fault = whyNotSafeItem(next, status))
                return fail(*fault);
            continue;
        }
        // Set before fail(), which returns `result` as it stands, so the caller can tell a wrong
        // owner from other faults.
        result.foreign = user && status.st_uid != *user;
        if (result.foreign)
            return fail("“" + next + "” belongs to user " + std::to_string(status.st_uid) + ", not to user " +
                        std::to_string(*user));
        // The user's part: whatever the user may rename or mount there is never followed.
        result.user = status.st_uid;
        // From here the remaining parts are opened in one call instead of by name. A ".." left
        // over from a link target makes it fail with EINVAL.
        if (!pending.empty()) {
            const int below = openBeneath(fd, joined(pending), O_RDONLY | O_DIRECTORY);
            if (below < 0) {
                if (errno == ENOENT || errno == ENOTDIR)
                    return fail(missingText(path));
                if (errno == ELOOP)
                    return fail("“" + path + "” goes through a symbolic link below “" + next + "”");
                if (errno == EXDEV)
                    return fail("“" + path + "” crosses into another mount below “" + next + "”");
                return fail("“" + path + "” cannot be opened: " + std::strerror(errno));
            }
            folders.push(below);
            if (onProc(below))
                return fail("“" + path + "” lies in /proc");
        }
        result.fd = folders.release();
        return result;
    }
    // Getting here means that each folder walked was root's, so only root, or no particular user,
    // fits.
    if (user && *user != 0)
        return fail("“" + path + "” belongs to root, not to user " + std::to_string(*user));
    result.user = 0;
    result.fd = folders.release();
    return result;
}

} // namespace platform::trust
