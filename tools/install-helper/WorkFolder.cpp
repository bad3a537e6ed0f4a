#include "WorkFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <signal.h>
#include <string_view>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace WorkFolder {

namespace {

// A folder whose job never wrote its pid may belong to a helper that is setting it up right now.
constexpr time_t unclaimedFolderAge = 10 * 60;

bool sameItem(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string readSmallFile(int folderFd, const char* name)
{
    const int fd = ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[64];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return got > 0 ? std::string(buffer, std::size_t(got)) : std::string();
}

// Alive and not merely a zombie waiting to be collected.
bool jobRuns(const std::string& pidText)
{
    char* end = nullptr;
    const long pid = std::strtol(pidText.c_str(), &end, 10);
    if (pid <= 0 || end == pidText.c_str())
        return false;
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return false;
    FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
    if (!stat)
        return true;
    char line[512] = {};
    const std::size_t got = std::fread(line, 1, sizeof line - 1, stat);
    std::fclose(stat);
    const char* close = std::strrchr(line, ')');
    if (!close || close + 2 >= line + got)
        return true;
    return close[2] != 'Z' && close[2] != 'X';
}

} // namespace

std::string newName()
{
    unsigned char bytes[16] = {};
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got > 0)
            filled += std::size_t(got);
        else if (errno != EINTR)
            break;
    }
    bytes[6] = (bytes[6] & 0x0f) | 0x40; // version 4
    bytes[8] = (bytes[8] & 0x3f) | 0x80; // RFC 4122 variant
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    std::string name = namePrefix;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            name += '-';
        name += hexDigits[bytes[i] >> 4];
        name += hexDigits[bytes[i] & 0x0f];
    }
    return name;
}

int create(int supportFd, const std::string& name, std::string& error)
{
    if (::mkdirat(supportFd, name.c_str(), 0700) != 0) {
        error = std::string("could not create its work folder: ") + std::strerror(errno);
        return -1;
    }
    // The user owns the support folder and could have put a folder of their own in the place of
    // ours by now: only a folder root owns, empty, is the one we made (or one just as good).
    const int fd = ::openat(supportFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || status.st_uid != 0 || status.st_nlink != 2 ||
        (status.st_mode & 07777) != 0700) {
        if (fd >= 0)
            ::close(fd);
        error = "its work folder was replaced while it was being made";
        return -1;
    }
    return fd;
}

bool handBack(int workFd, int fileFd, const std::string& name, int payloadsFd, uid_t owner, gid_t group, mode_t mode)
{
    if (::fchown(fileFd, owner, group) != 0 || ::fchmod(fileFd, mode & 0777) != 0)
        return false;
    return ::renameat2(workFd, name.c_str(), payloadsFd, name.c_str(), RENAME_NOREPLACE) == 0;
}

void remove(int supportFd, const std::string& name, int workFd)
{
    ::unlinkat(workFd, logName, 0);
    ::unlinkat(workFd, pidName, 0);
    struct stat mine {};
    struct stat there {};
    if (::fstat(workFd, &mine) == 0 && ::fstatat(supportFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameItem(mine, there))
        ::unlinkat(supportFd, name.c_str(), AT_REMOVEDIR);
}

void sweep(int supportFd, int payloadsFd, uid_t owner, gid_t group)
{
    const int listFd = ::openat(supportFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;
    struct CloseListing
    {
        void operator()(DIR* listing) const { ::closedir(listing); }
    };
    const std::unique_ptr<DIR, CloseListing> listing(::fdopendir(listFd));
    if (!listing) {
        ::close(listFd);
        return;
    }
    std::vector<std::string> candidates;
    while (const dirent* entry = ::readdir(listing.get())) {
        if (std::string_view(entry->d_name).starts_with(namePrefix))
            candidates.emplace_back(entry->d_name);
    }

    for (const std::string& name : candidates) {
        const int workFd = ::openat(supportFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (workFd < 0)
            continue;
        struct stat status {};
        const std::string pid = readSmallFile(workFd, pidName);
        const bool ours = ::fstat(workFd, &status) == 0 && status.st_uid == 0;
        const bool unclaimed = pid.empty() && std::time(nullptr) - status.st_mtime < unclaimedFolderAge;
        if (!ours || unclaimed || jobRuns(pid)) {
            ::close(workFd);
            continue;
        }
        // Only root ever wrote here: besides the log and the pid file, a plain file is a package
        // that a crash left behind.
        std::vector<std::string> packages;
        if (const int innerFd = ::openat(workFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); innerFd >= 0) {
            if (DIR* inner = ::fdopendir(innerFd)) {
                while (const dirent* entry = ::readdir(inner)) {
                    const std::string_view entryName(entry->d_name);
                    if (entryName != "." && entryName != ".." && entryName != logName && entryName != pidName)
                        packages.emplace_back(entryName);
                }
                ::closedir(inner);
            } else {
                ::close(innerFd);
            }
        }
        for (const std::string& package : packages) {
            const int fileFd = ::openat(workFd, package.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            struct stat fileStatus {};
            if (fileFd >= 0 && ::fstat(fileFd, &fileStatus) == 0 && S_ISREG(fileStatus.st_mode)) {
                ::fcntl(fileFd, F_SETLEASE, F_UNLCK);
                handBack(workFd, fileFd, package, payloadsFd, owner, group, 0644);
            }
            if (fileFd >= 0)
                ::close(fileFd);
        }
        remove(supportFd, name, workFd);
        ::close(workFd);
    }
}

} // namespace WorkFolder
