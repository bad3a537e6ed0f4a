#pragma once
// The root-owned folders in which the helper keeps a package out of its user's reach, and the
// moves of a package into one and back out. Everything works through folder descriptors: the
// support folder belongs to the user, who may rename anything in it at any moment, so no path
// below it is trusted after it has been opened.

#include <string>
#include <sys/types.h>

namespace WorkFolder {

inline constexpr const char* namePrefix = "OrvantaSetup-Install-";
inline constexpr const char* logName = "install.log";
inline constexpr const char* pidName = "pid.txt";

// "OrvantaSetup-Install-" and a random UUID in upper case.
std::string newName();

// Creates the folder in `supportFd`, owned by root and writable by root only; the descriptor of
// the folder that was made, or -1 with `error` set.
int create(int supportFd, const std::string& name, std::string& error);

// Hands a package back: its owner and mode restored, then renamed from `workFd` into
// `payloadsFd` under its own name, never over another file. False when it had to stay.
bool handBack(int workFd, int fileFd, const std::string& name, int payloadsFd, uid_t owner, gid_t group, mode_t mode);

// Removes the log and pid files and then the folder itself, provided `supportFd` still holds
// this very folder under `name` (the user may have moved it; then it stays, empty and harmless).
// A folder that still holds something stays.
void remove(int supportFd, const std::string& name, int workFd);

// Work folders of earlier runs in `supportFd` whose job has ended: a package a crash left in one
// goes back to `payloadsFd` (owned by `owner`/`group`), then the folder is removed. Folders that
// root does not own are not ours and are never touched.
void sweep(int supportFd, int payloadsFd, uid_t owner, gid_t group);

} // namespace WorkFolder
