#pragma once
// The root-owned folders in which the helper keeps a package out of its user's reach, and the
// moves of a package into one and back out. Everything works through folder descriptors: the
// support folder belongs to the user, who may rename anything in it at any moment, so no path
// below it is trusted after it has been opened, and nothing below it is opened through a link or
// across a mount.
//
// A work folder proves itself the helper's own by a job file that only the helper writes (root's,
// 0600, naming the job): a folder of that name that root owns but that lacks it (one a user moved
// or mounted there) is never touched. The job holds a lock on that file for as long as it runs.

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace WorkFolder {

inline constexpr const char* namePrefix = "OrvantaSetup-Install-";
inline constexpr const char* logName = "install.log";
inline constexpr const char* pidName = "pid.txt";
inline constexpr const char* jobName = "job";

// Writes all of `text` to `fd`, through short writes and interruptions; false with errno set
// when it cannot (a write that makes no progress counts as EIO).
bool writeAll(int fd, std::string_view text);

// "OrvantaSetup-Install-" and a random UUID in upper case.
std::string newName();

// Creates the folder in `supportFd`, owned by root and writable by root only; the descriptor of
// the folder that was made, or -1 with `error` set.
int create(int supportFd, const std::string& name, std::string& error);

// Writes the job file naming `name` into the new folder and locks it: the returned descriptor
// (close-on-exec) keeps the lock for as long as it, or a copy in a child, stays open. -1 with
// `error` set when the file cannot be written whole.
int claim(int workFd, const std::string& name, std::string& error);

// Hands a package back: renamed from `workFd` into `payloadsFd` under its own name or, when a
// file already holds that name, under a free one beside it ("Name (2).deb"), never over another
// file; then made `owner`'s with `mode` through `fileFd`, the very file moved. The name it got,
// or nothing when it had to stay.
std::optional<std::string> handBack(int workFd, int fileFd, const std::string& name, int payloadsFd, uid_t owner,
                                    gid_t group, mode_t mode);

// Gives the folder and the package in it to the user, who can then remove them: for a package
// that could not be put back. False when either stayed root's.
bool handOver(int workFd, int fileFd, uid_t owner, gid_t group);

// Removes the log, pid and job files and then the folder itself, provided `supportFd` still
// holds this very folder under `name` (the user may have moved it; then it stays, empty and
// harmless). A folder that still holds something stays.
void remove(int supportFd, const std::string& name, int workFd);

// Work folders of earlier runs in `supportFd` whose job has ended (its lock is free) and that
// prove themselves ours (on the support folder's mount, root's, 0700 or 0755, the job file): a
// package a crash left in one goes back to `payloadsFd` (owned by `owner`/`group`), then the
// folder is removed. Anything else is never touched.
void sweep(int supportFd, int payloadsFd, uid_t owner, gid_t group);

} // namespace WorkFolder
