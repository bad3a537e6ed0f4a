#pragma once
// Whether only root can change what a path names: every folder from "/" down and the item itself
// owned by root and not writable by group or others. A folder with the sticky bit may be
// writable by others (/tmp), since nobody else can rename or remove a root-owned entry in it.
// Symbolic links on the way are followed only when they are root's own and lie in such folders.
// Plain C++ with no Qt: the administrator helper, which runs as root, uses it too.
// Safe on any thread; reads only file attributes.

#include <optional>
#include <string>

namespace platform::trust {

// Empty when the path is safe to run as root; otherwise why not, naming the first item at fault.
std::optional<std::string> whyNotRootOwned(const std::string& path);

} // namespace platform::trust
