#include "WorkFolder.h"

#include "RootOwnedPath.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace WorkFolder {

namespace {

constexpr std::size_t uuidLength = 36;
// Names tried beside an occupied one before the folder is handed over instead.
constexpr int freeNamesTried = 99;

bool sameItem(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool isJobName(std::string_view text)
{
    if (!text.starts_with(namePrefix) || text.size() != std::string_view(namePrefix).size() + uuidLength)
        return false;
    text.remove_prefix(std::string_view(namePrefix).size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// "Name (2).deb" for "Name.deb" and 2.
std::string freeName(const std::string& name, int number)
{
    const std::size_t dot = name.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && dot != 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    return stem + " (" + std::to_string(number) + ")" + extension;
}

// The job file of the folder, locked, when the folder is provably ours and its job has ended;
// otherwise -1.
int lockEndedJob(int workFd)
{
    struct stat folder {};
    if (::fstat(workFd, &folder) != 0 || folder.st_uid != 0 ||
        ((folder.st_mode & 07777) != 0700 && (folder.st_mode & 07777) != 0755))
        return -1;
    const int jobFd = platform::trust::openBeneath(workFd, jobName, O_RDONLY | O_NONBLOCK);
    if (jobFd < 0)
        return -1;
    struct stat job {};
    char text[128] = {};
    const ssize_t got = ::fstat(jobFd, &job) == 0 ? ::pread(jobFd, text, sizeof text - 1, 0) : -1;
    const bool proven = got > 0 && S_ISREG(job.st_mode) && job.st_uid == 0 && (job.st_mode & 07777) == 0600 &&
                        job.st_nlink == 1 && text[got - 1] == '\n' && isJobName(std::string_view(text, std::size_t(got - 1)));
    if (!proven || ::flock(jobFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(jobFd);
        return -1;
    }
    return jobFd;
}

} // namespace

bool writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t got = ::write(fd, text.data(), text.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                errno = EIO;
            return false;
        }
        text.remove_prefix(std::size_t(got));
    }
    return true;
}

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

int claim(int workFd, const std::string& name, std::string& error)
{
    const int fd = ::openat(workFd, jobName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = std::string("could not create its job file: ") + std::strerror(errno);
        return -1;
    }
    // Locked before it names the job: a sweep never sees a job file that is ours and free while
    // the job is being set up.
    if (::flock(fd, LOCK_EX) != 0 || ::fchmod(fd, 0600) != 0 || !writeAll(fd, name + "\n")) {
        error = std::string("could not write its job file: ") + std::strerror(errno);
        ::close(fd);
        ::unlinkat(workFd, jobName, 0);
        return -1;
    }
    return fd;
}

std::optional<std::string> handBack(int workFd, int fileFd, const std::string& name, int payloadsFd, uid_t owner,
                                    gid_t group, mode_t mode)
{
    // Renamed first, made the user's after: the file never belongs to the user while it still
    // lies in a folder of root's.
    std::string target = name;
    for (int number = 2;; ++number) {
        if (::renameat2(workFd, name.c_str(), payloadsFd, target.c_str(), RENAME_NOREPLACE) == 0)
            break;
        if (errno != EEXIST || number > freeNamesTried)
            return std::nullopt;
        target = freeName(name, number);
    }
    if (::fchown(fileFd, owner, group) != 0 || ::fchmod(fileFd, mode & 0777) != 0)
        return std::nullopt;
    return target;
}

bool handOver(int workFd, int fileFd, uid_t owner, gid_t group)
{
    bool given = true;
    if (fileFd >= 0) {
        given = ::fchown(fileFd, owner, group) == 0;
        if (given)
            ::fchmod(fileFd, 0644);
    }
    given = ::fchown(workFd, owner, group) == 0 && given;
    // Open to the user's reading even where it stays root's: the package can still be copied out.
    ::fchmod(workFd, 0755);
    return given;
}

void remove(int supportFd, const std::string& name, int workFd)
{
    ::unlinkat(workFd, logName, 0);
    ::unlinkat(workFd, pidName, 0);
    ::unlinkat(workFd, jobName, 0);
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
        // Never through a link, never into a mount: a folder of this name may be a bind mount of
        // any folder of root's in a namespace of the user's.
        const int workFd = platform::trust::openBeneath(supportFd, name, O_RDONLY | O_DIRECTORY);
        if (workFd < 0)
            continue;
        const int jobFd = lockEndedJob(workFd);
        if (jobFd < 0) {
            ::close(workFd);
            continue;
        }
        // Proven ours: besides the log, the pid and the job file, a plain file is a package that
        // a crash left behind.
        std::vector<std::string> packages;
        if (const int innerFd = ::openat(workFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); innerFd >= 0) {
            if (DIR* inner = ::fdopendir(innerFd)) {
                while (const dirent* entry = ::readdir(inner)) {
                    const std::string_view entryName(entry->d_name);
                    if (entryName != "." && entryName != ".." && entryName != logName && entryName != pidName &&
                        entryName != jobName)
                        packages.emplace_back(entryName);
                }
                ::closedir(inner);
            } else {
                ::close(innerFd);
            }
        }
        bool kept = false;
        for (const std::string& package : packages) {
            const int fileFd = platform::trust::openBeneath(workFd, package, O_RDONLY | O_NONBLOCK);
            struct stat fileStatus {};
            if (fileFd >= 0 && ::fstat(fileFd, &fileStatus) == 0 && S_ISREG(fileStatus.st_mode) &&
                fileStatus.st_nlink == 1) {
                ::fcntl(fileFd, F_SETLEASE, F_UNLCK);
                if (!handBack(workFd, fileFd, package, payloadsFd, owner, group, 0644)) {
                    handOver(workFd, fileFd, owner, group);
                    kept = true;
                }
            }
            if (fileFd >= 0)
                ::close(fileFd);
        }
        if (!kept)
            remove(supportFd, name, workFd);
        else {
            ::unlinkat(workFd, pidName, 0);
            ::unlinkat(workFd, jobName, 0);
        }
        ::close(jobFd);
        ::close(workFd);
    }
}

} // namespace WorkFolder
