#pragma once
// Whether only root can change what a path names: every folder from "/" down and the item itself
// owned by root and not writable by group or others. A folder with the sticky bit may be
// writable by others (/tmp), since nobody else can rename or remove a root-owned entry in it.
// Symbolic links on the way are followed only when they are root's own and lie in such folders.
// And, for the administrator helper, the descriptor-only way into a user's folders: below the
// first folder the user owns, no symbolic or magic link is followed and no mount is crossed.
// Plain C++ with no Qt: the administrator helper, which runs as root, uses it too.
// Safe on any thread; reads only file attributes.

#include <optional>
#include <string>
#include <sys/types.h>

namespace platform::trust {

// Empty when the path is safe to run as root; otherwise why not, naming the first item at fault.
std::optional<std::string> whyNotRootOwned(const std::string& path);

// Opens `relative` ("a/b/c": no empty, "." or ".." components) below the folder `folderFd`
// without following any symbolic or magic link and without leaving the mount of `folderFd`:
// openat2() with RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV, or, on a kernel
// without openat2(), one component at a time with O_NOFOLLOW, each checked to lie on that mount.
// `flags` as for openat() without O_CREAT; O_CLOEXEC is always added. The descriptor, or -1 with
// errno set (ELOOP: a link on the way; EXDEV: a mount on the way).
int openBeneath(int folderFd, const std::string& relative, int flags);

// The id /proc/self/mountinfo gives the mount that the open `fd` lies on, or -1.
long mountIdOf(int fd);

struct UsersFolder
{
    int fd = -1;    // the folder, opened O_RDONLY | O_DIRECTORY | O_CLOEXEC; -1 with `fault` set
    uid_t user = 0; // who owns the part below the root-owned one (root when all of it is root's)
    std::string fault;
    bool foreign = false; // the fault: a folder on the way belongs to another user
};

// Opens the folder `path` (absolute, plain: no "." or ".." components) the way root may open a
// user's folder: from "/" down to the first folder that `user` owns, every item must pass
// whyNotRootOwned's rule (root's own links followed); from that folder on, openBeneath(). No
// part of it may lie on /proc. Without `user`, the owner of the first folder that root does not
// own is the user. A missing component and one that is not a folder give one and the same text.
UsersFolder openUsersFolder(const std::string& path, std::optional<uid_t> user);

} // namespace platform::trust
