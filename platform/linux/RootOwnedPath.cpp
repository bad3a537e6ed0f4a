#include "RootOwnedPath.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::trust {

namespace {

constexpr int maximumLinks = 32;

std::optional<std::string> whyNotSafeItem(const std::string& path, const struct stat& status)
{
    if (status.st_uid != 0)
        return "“" + path + "” is owned by user " + std::to_string(status.st_uid) + ", not by root";
    const bool stickyFolder = S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX);
    if (!S_ISLNK(status.st_mode) && (status.st_mode & (S_IWGRP | S_IWOTH)) && !stickyFolder)
        return "“" + path + "” is writable by " + ((status.st_mode & S_IWOTH) ? "other users" : "its group");
    return std::nullopt;
}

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
        if (part == "..") {
            const std::size_t slash = resolved.find_last_of('/');
            resolved = slash == 0 ? std::string("/") : resolved.substr(0, slash);
            continue;
        }
        const std::string next = (resolved == "/" ? "/" : resolved + "/") + part;
        if (::lstat(next.c_str(), &status) != 0)
            return "“" + next + "” cannot be examined: " + std::strerror(errno);
        if (auto fault = whyNotSafeItem(next, status))
            return fault;
        if (!S_ISLNK(status.st_mode)) {
            resolved = next;
            continue;
        }
        if (--linksLeft < 0)
            return "“" + path + "” goes through too many symbolic links";
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t length = ::readlink(next.c_str(), target.data(), target.size() - 1);
        if (length < 0)
            return "“" + next + "” cannot be read: " + std::strerror(errno);
        std::string destination(target.data(), std::size_t(length));
        if (destination.empty() || destination.front() != '/')
            destination = resolved + "/" + destination;
        std::string linked;
        if (auto fault = walk(destination, linked, linksLeft))
            return fault;
        resolved = linked;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> whyNotRootOwned(const std::string& path)
{
    std::string resolved;
    int linksLeft = maximumLinks;
    return walk(path, resolved, linksLeft);
}

} // namespace platform::trust
