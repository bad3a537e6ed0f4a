// install-helper PACKAGE SHA256
//
// The one program that the setup program runs as root (through its polkit action, or directly
// when the setup program already is root). It installs exactly the bytes it has checked itself:
//
//  1. The package (a file in <support folder>/payloads/) is reached from the first folder its
//     user owns through descriptors only: no symbolic or magic link, no mount crossed, nothing
//     through /proc. Work folders that earlier jobs left are swept first (see WorkFolder.h).
//  2. When the user cannot change the package's bytes underneath its file system (StorageTrust.h),
//     the package is renamed into a fresh work folder that only root can write, inside the
//     support folder, so it stays on its file system and no second copy is made; there it becomes
//     root's and read-only, and a read lease proves that no other process still holds it open for
//     writing. Otherwise the job copies it into a root-only folder on a file system of root's
//     (the copies folder), hashing it as it copies, and installs the copy; the work folder then
//     holds only the log.
//  3. Two lines go to standard output: the id of a background job, then the work folder's path.
//     The helper then exits 0; a refusal before that is one line on standard error and status 1
//     (never 126 or 127, which are pkexec's own).
//  4. The job hashes the package as root and runs the installer on it only when the digest is the
//     expected one, its output and then "EXITCODE:<status>" going to install.log in the work
//     folder. The package goes back to the payloads folder, its user's again, before the marker
//     (beside its old name when that is taken; the log says so); after a digest mismatch it is
//     deleted instead, and a copy is always deleted. A while after the marker the job removes its
//     work folder; the next run sweeps away folders that a crash left (putting packages back).
//
// The installation target and the copies folder are fixed when the helper is built
// (ORVANTA_INSTALL_TARGET, ORVANTA_HELPER_COPIES); the helper reads no environment but
// PKEXEC_UID, and clears its own before anything else is loaded.

#include "RootOwnedPath.h"
#include "Sha256Digest.h"
#include "StorageTrust.h"
#include "WorkFolder.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using WorkFolder::writeAll;

constexpr const char* installTarget = ORVANTA_INSTALL_TARGET;
constexpr const char* configuredInstaller = ORVANTA_HELPER_INSTALLER;
constexpr const char* copiesFolder = ORVANTA_HELPER_COPIES;
constexpr unsigned lingerSeconds = ORVANTA_HELPER_LINGER_SECONDS;
constexpr const char* fixedPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
constexpr const char* copyName = "package";
constexpr int refused = 1;
constexpr int misused = 2;
constexpr std::size_t hashChunk = 1 << 20;

int refuse(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    return refused;
}

// An absolute path in plain form, naming a file directly inside a folder called "payloads", with
// nothing in it that the two-line answer or a path walk could misread, and not through /proc.
bool isPackagePath(const std::string& path)
{
    if (path.empty() || path.front() != '/' || path.back() == '/' || path.find('\n') != std::string::npos ||
        path.find('\r') != std::string::npos || path.find("//") != std::string::npos || path.starts_with("/proc/"))
        return false;
    std::size_t start = 1;
    std::vector<std::string_view> parts;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        parts.emplace_back(path.data() + start, end - start);
        start = end + 1;
    }
    for (const auto part : parts) {
        if (part == "." || part == "..")
            return false;
    }
    return parts.size() >= 3 && parts[parts.size() - 2] == "payloads";
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    return path.substr(path.find_last_of('/') + 1);
}

std::string installerPath()
{
    if (*configuredInstaller)
        return configuredInstaller;
    std::vector<char> self(4096);
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0)
        return {};
    return folderOf(std::string(self.data(), std::size_t(length))) + "/installer";
}

// One line to standard output (the log, in the job); false when it could not be written whole.
bool say(const std::string& line)
{
    return writeAll(STDOUT_FILENO, line + "\n");
}

std::string inWords(unsigned long long bytes)
{
    char text[32];
    if (bytes >= 1000ULL * 1000 * 1000)
        std::snprintf(text, sizeof text, "%.1f GB", double(bytes) / 1e9);
    else
        std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
    return text;
}

// Writes the chunks handed to it on a thread of its own while the next chunk is read and hashed:
// a copy costs about what the slower of the two costs, not their sum. Two buffers take turns.
class CopyWriter
{
public:
    explicit CopyWriter(int fd) : m_fd(fd), m_thread([this] { run(); }) {}
    ~CopyWriter()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    // The buffer to fill next, once the writer is done with it; null after a failed write.
    std::vector<char>* next()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_sizes[m_slot] < 0 || m_error != 0; });
        return m_error != 0 ? nullptr : &m_buffers[m_slot];
    }
    void post(std::size_t size)
    {
        {
            std::lock_guard lock(m_mutex);
            m_sizes[m_slot] = ssize_t(size);
            m_slot ^= 1;
        }
        m_changed.notify_all();
    }
    // Waits for every posted chunk; 0, or the errno of the write that failed.
    int finish()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return (m_sizes[0] < 0 && m_sizes[1] < 0) || m_error != 0; });
        return m_error;
    }

private:
    void run()
    {
        int slot = 0;
        for (;;) {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_sizes[slot] >= 0 || m_finished; });
            if (m_sizes[slot] < 0)
                return;
            const std::size_t size = std::size_t(m_sizes[slot]);
            lock.unlock();
            const bool written = writeAll(m_fd, std::string_view(m_buffers[slot].data(), size));
            const int reason = errno;
            lock.lock();
            if (!written)
                m_error = reason;
            m_sizes[slot] = -1;
            lock.unlock();
            m_changed.notify_all();
            if (!written)
                return;
            slot ^= 1;
        }
    }

    int m_fd;
    std::vector<char> m_buffers[2] = {std::vector<char>(hashChunk), std::vector<char>(hashChunk)};
    ssize_t m_sizes[2] = {-1, -1}; // bytes posted for writing; -1: free
    int m_slot = 0;
    int m_error = 0;
    bool m_finished = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_thread;
};

// The lower-case digest of the whole file, or empty with `error` set. With `copyFd`, every byte
// read is also written there: one pass over the package for both.
std::string hashOf(int fd, std::string& error, int copyFd = -1)
{
    Sha256Digest digest;
    if (!digest.isUsable()) {
        error = "SHA-256 is not available";
        return {};
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::optional<CopyWriter> writer;
    if (copyFd >= 0)
        writer.emplace(copyFd);
    std::vector<char> own(writer ? 0 : hashChunk);
    off_t offset = 0;
    for (;;) {
        std::vector<char>* buffer = writer ? writer->next() : &own;
        if (!buffer)
            break;
        const ssize_t got = ::pread(fd, buffer->data(), buffer->size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = std::strerror(errno);
            return {};
        }
        if (got == 0)
            break;
        digest.update(buffer->data(), std::size_t(got));
        if (writer)
            writer->post(std::size_t(got));
        offset += got;
    }
    if (writer) {
        if (const int failed = writer->finish()) {
            error = std::string("its copy could not be written: ") + std::strerror(failed);
            return {};
        }
    }
    return digest.finalHex();
}

// Runs the installer on the package held open as `packageFd` and returns its exit status. The
// installer gets the package as /proc/<job>/fd/<n>: that name reaches this very file for as long
// as the job lives, whatever the user renames meanwhile.
int runInstaller(const std::string& installer, int packageFd)
{
    const std::string package = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(packageFd);
    std::vector<std::string> arguments{installer, "-pkg", package, "-target", installTarget, "-dumplog", "-verboseR"};
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // A fixed, small environment: nothing of the caller's reaches the installer.
    std::string path = std::string("PATH=") + fixedPath;
    std::string locale = "LC_ALL=C.UTF-8";
    char* envp[] = {path.data(), locale.data(), nullptr};

    // The installer starts with SIGIO at its default again (ignored signals survive exec).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGIO);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    pid_t child = 0;
    const int failed = ::posix_spawn(&child, installer.c_str(), nullptr, &attributes, argv.data(), envp);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        say("installer: Error - Could not start the installer " + installer + ": " + std::strerror(failed) + ".");
        return refused;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Custody
{
    int supportFd = -1;
    int payloadsFd = -1;
    int workFd = -1;
    int packageFd = -1;  // the package, in the work folder when moved, else still in payloads
    int copiesFd = -1;   // with a copy: the copies folder
    int copyFolderFd = -1; // with a copy: its own folder in there, locked by the job
    bool moved = false;  // renamed into the work folder (else it is copied)
    std::string workName;
    std::string workPath;
    std::string packageName;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0644;

    // Puts a moved package back into the payloads folder, beside its old name when that is
    // taken, or hands the work folder over when it cannot; the log line says which.
    void handBack() const
    {
        if (!moved)
            return;
        ::fcntl(packageFd, F_SETLEASE, F_UNLCK);
        const auto name = WorkFolder::handBack(workFd, packageFd, packageName, payloadsFd, owner, group, mode);
        if (name && *name != packageName)
            say("installer: The package went back to the payloads folder as “" + *name + "”: “" + packageName +
                "” was taken.");
        if (!name) {
            if (WorkFolder::handOver(workFd, packageFd, owner, group))
                say("installer: Error - The package could not be put back into its folder; it stays in " + workPath +
                    ", which now belongs to you.");
            else
                say("installer: Error - The package could not be put back into its folder; it stays in " + workPath +
                    ", which only an administrator can remove.");
        }
    }

    // Deletes the package after a digest mismatch: the moved file, or the original a copy was made
    // of when that is still the very file.
    void discard() const
    {
        if (moved) {
            // Never left in root's folder: what cannot be deleted goes back to the user.
            if (::unlinkat(workFd, packageName.c_str(), 0) != 0)
                handBack();
            return;
        }
        struct stat copied {};
        struct stat there {};
        if (::fstat(packageFd, &copied) == 0 &&
            ::fstatat(payloadsFd, packageName.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            copied.st_dev == there.st_dev && copied.st_ino == there.st_ino)
            ::unlinkat(payloadsFd, packageName.c_str(), 0);
    }

    void removeCopy() const
    {
        if (copyFolderFd < 0)
            return;
        ::unlinkat(copyFolderFd, copyName, 0);
        ::unlinkat(copiesFd, workName.c_str(), AT_REMOVEDIR);
    }
};

// Hashes the package (copying it first where it must be copied) and installs what was hashed;
// returns the status for the marker.
int checkAndInstall(const Custody& custody, const std::string& installer, const std::string& expected)
{
    std::string error;
    int installFd = custody.packageFd;
    int copyFd = -1;
    if (!custody.moved) {
        copyFd = ::openat(custody.copyFolderFd, copyName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0400);
        if (copyFd < 0) {
            say("installer: Error - Could not copy the package into " + std::string(copiesFolder) + ": " +
                std::strerror(errno) + ".");
            return refused;
        }
        installFd = copyFd;
    }
    const std::string computed = hashOf(custody.packageFd, error, copyFd);
    int status = 0;
    if (computed.empty()) {
        say("installer: Error - Could not read the package: " + error + ".");
        status = refused;
    } else if (!Sha256Digest::sameHexDigest(computed, expected)) {
        say("SHA256-MISMATCH:" + computed);
        status = refused;
        custody.discard();
    } else {
        status = runInstaller(installer, installFd);
    }
    if (copyFd >= 0)
        ::close(copyFd);
    return status;
}

// The background job: stdout and stderr are the log by now.
[[noreturn]] void runJob(const Custody& custody, const std::string& installer, const std::string& expected)
{
    const int status = checkAndInstall(custody, installer, expected);
    struct stat left {};
    if (custody.moved && ::fstatat(custody.workFd, custody.packageName.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0)
        custody.handBack();
    // A marker that cannot be written reads as a job that ended without one.
    say("EXITCODE:" + std::to_string(status));
    // Deleting gigabytes takes a moment the user need not wait for.
    custody.removeCopy();

    ::sleep(lingerSeconds);
    WorkFolder::remove(custody.supportFd, custody.workName, custody.workFd);
    ::_exit(0);
}

// The job's first steps, before the helper answers: its pid file and first log line, both
// checked. Empty when they were written, else why not.
std::string startJob(const Custody& custody)
{
    const int pidFd =
        ::openat(custody.workFd, WorkFolder::pidName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (pidFd < 0 || ::fchmod(pidFd, 0644) != 0 || !writeAll(pidFd, std::to_string(::getpid()) + "\n")) {
        const std::string reason = std::strerror(errno);
        if (pidFd >= 0)
            ::close(pidFd);
        return "The installation job could not write its process id: " + reason + ".";
    }
    if (::close(pidFd) != 0)
        return "The installation job could not write its process id: " + std::string(std::strerror(errno)) + ".";
    if (!say("installer:PHASE:Checking the package…"))
        return "The installer log cannot be written: " + std::string(std::strerror(errno)) + ".";
    return {};
}

std::optional<uid_t> parseUid(const char* text)
{
    if (!text || *text < '0' || *text > '9')
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (*end != '\0' || errno != 0 || value >= (unsigned long)(uid_t(-1)))
        return std::nullopt;
    return uid_t(value);
}

// The copies folder, root's only all the way up, made when missing; -1 with `error` set.
int openCopiesFolder(std::string& error)
{
    const std::string parent = folderOf(copiesFolder);
    if (const auto fault = platform::trust::whyNotRootOwned(parent)) {
        error = "The folder for copies of packages, " + std::string(copiesFolder) + ", is not root's alone: " + *fault + ".";
        return -1;
    }
    if (::mkdir(copiesFolder, 0700) != 0 && errno != EEXIST) {
        error = "The folder for copies of packages, " + std::string(copiesFolder) + ", cannot be made: " +
                std::strerror(errno) + ".";
        return -1;
    }
    const int fd = ::open(copiesFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || status.st_uid != 0 || (status.st_mode & 077) != 0) {
        if (fd >= 0)
            ::close(fd);
        error = "The folder for copies of packages, " + std::string(copiesFolder) +
                ", is missing or is not a folder of root's alone.";
        return -1;
    }
    return fd;
}

// Copies that ended jobs left (their folder's lock is free) are deleted.
void sweepCopies(int copiesFd)
{
    const int listFd = ::openat(copiesFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!listing) {
        if (listFd >= 0)
            ::close(listFd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        if (std::string_view(entry->d_name).starts_with(WorkFolder::namePrefix))
            names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    for (const std::string& name : names) {
        const int fd = ::openat(copiesFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::unlinkat(fd, copyName, 0);
            ::unlinkat(copiesFd, name.c_str(), AT_REMOVEDIR);
        }
        if (fd >= 0)
            ::close(fd);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The caller's environment is read once, for the user pkexec names, and then dropped before
    // anything (libcrypto reads OPENSSL_CONF when it starts) can act on it.
    const char* pkexecUid = std::getenv("PKEXEC_UID");
    const std::optional<uid_t> invokingUser = pkexecUid ? parseUid(pkexecUid) : std::nullopt;
    const bool badUser = pkexecUid && !invokingUser;
    if (::clearenv() != 0 || ::setenv("PATH", fixedPath, 1) != 0)
        return refuse("The administrator helper cannot clear its environment.");

    if (argc != 3) {
        std::fprintf(stderr, "usage: install-helper PACKAGE SHA256\n");
        return misused;
    }
    const std::string package = argv[1];
    const std::string expected = argv[2];
    if (badUser)
        return refuse("PKEXEC_UID is not a user id.");
    if (!Sha256Digest::isHexDigest(expected))
        return refuse("The expected SHA-256 must be 64 hexadecimal digits.");
    if (!isPackagePath(package))
        return refuse("“" + package + "” is not a package in a payloads folder.");
    if (::geteuid() != 0)
        return refuse("The administrator helper must run as root.");

    const std::string installer = installerPath();
    if (const auto fault = platform::trust::whyNotRootOwned(installer))
        return refuse("The installer " + installer + " is not safe to run as root: " + *fault +
                      ". Install Orvanta Setup as root (for example: sudo cmake --install build) so that "
                      "its programs are owned by root and writable by root only.");

    Custody custody;
    custody.packageName = nameOf(package);
    const std::string supportPath = folderOf(folderOf(package));
    // Whose package this is: the user pkexec names, or the owner of its folders when root runs us.
    const auto opened = platform::trust::openUsersFolder(supportPath, invokingUser);
    if (opened.fd < 0 && opened.foreign)
        return refuse("The package's folders do not belong to the user who asked for the installation: " +
                      opened.fault + ".");
    if (opened.fd < 0)
        return refuse("The support folder cannot be opened: " + opened.fault + ".");
    custody.supportFd = opened.fd;
    const uid_t user = opened.user;
    custody.payloadsFd = platform::trust::openBeneath(custody.supportFd, "payloads", O_RDONLY | O_DIRECTORY);
    if (custody.payloadsFd < 0)
        return refuse("The payloads folder cannot be opened: " +
                      std::string(errno == ELOOP   ? "it is a symbolic link"
                                  : errno == EXDEV ? "it is another mount"
                                                   : std::strerror(errno)) +
                      ".");
    struct stat payloads {};
    struct stat support {};
    if (::fstat(custody.payloadsFd, &payloads) != 0 || ::fstat(custody.supportFd, &support) != 0)
        return refuse("The support folder cannot be examined: " + std::string(std::strerror(errno)) + ".");
    if (payloads.st_uid != user || support.st_uid != user)
        return refuse("The package's folders do not belong to the user who asked for the installation.");

    // First, as the program counts on: the package may be one that a job which never ended left
    // in its folder, and the user has just checked it there.
    WorkFolder::sweep(custody.supportFd, custody.payloadsFd, user, payloads.st_gid);
    custody.packageFd = platform::trust::openBeneath(custody.payloadsFd, custody.packageName, O_RDONLY | O_NONBLOCK);
    if (custody.packageFd < 0 && (errno == ELOOP || errno == EXDEV))
        return refuse("The package " + package + " is not a plain file of its own that belongs to the user.");
    if (custody.packageFd < 0)
        return refuse("The package " + package + " cannot be found: " + std::strerror(errno) + ".");
    struct stat before {};
    if (::fstat(custody.packageFd, &before) != 0 || !S_ISREG(before.st_mode) || before.st_uid != user ||
        before.st_nlink != 1)
        return refuse("The package " + package + " is not a plain file of its own that belongs to the user.");
    custody.owner = before.st_uid;
    custody.group = before.st_gid;
    custody.mode = before.st_mode & 0777;

    const StorageTrust::Verdict verdict = StorageTrust::judge(custody.packageFd, user);
    custody.moved = verdict.trusted;
    if (!custody.moved) {
        std::string error;
        custody.copiesFd = openCopiesFolder(error);
        if (custody.copiesFd < 0)
            return refuse(error);
        sweepCopies(custody.copiesFd);
        struct statvfs space {};
        if (::fstatvfs(custody.copiesFd, &space) != 0)
            return refuse("The free space in " + std::string(copiesFolder) + " cannot be read: " + std::strerror(errno) + ".");
        const unsigned long long free = (unsigned long long)space.f_bavail * space.f_frsize;
        if ((unsigned long long)before.st_size > free)
            return refuse("The package cannot be installed: it lies where its user could change it underneath the "
                          "installer (" + verdict.reason + "), so it is installed from a copy in " + copiesFolder +
                          ", which needs " + inWords((unsigned long long)before.st_size) + " free there; only " +
                          inWords(free) + " are free. Free up space there, or keep the package on a local disk.");
    }

    std::string error;
    custody.workName = WorkFolder::newName();
    custody.workPath = supportPath + "/" + custody.workName;
    custody.workFd = WorkFolder::create(custody.supportFd, custody.workName, error);
    if (custody.workFd < 0)
        return refuse("The administrator helper " + error + ".");
    const auto giveUp = [&custody](const std::string& message) {
        custody.removeCopy();
        WorkFolder::remove(custody.supportFd, custody.workName, custody.workFd);
        return refuse(message);
    };
    const int jobFd = WorkFolder::claim(custody.workFd, custody.workName, error);
    if (jobFd < 0)
        return giveUp("The administrator helper " + error + ".");

    if (custody.moved) {
        // Out of the user's reach: a rename on the same file system, then root's and read-only.
        if (::renameat2(custody.payloadsFd, custody.packageName.c_str(), custody.workFd, custody.packageName.c_str(),
                        RENAME_NOREPLACE) != 0)
            return giveUp("The package could not be moved out of the user's reach: " +
                          std::string(std::strerror(errno)) + ".");
        struct stat taken {};
        if (::fstatat(custody.workFd, custody.packageName.c_str(), &taken, AT_SYMLINK_NOFOLLOW) != 0 ||
            taken.st_dev != before.st_dev || taken.st_ino != before.st_ino) {
            // Something else was renamed in the meantime: put back exactly what was moved.
            ::renameat2(custody.workFd, custody.packageName.c_str(), custody.payloadsFd, custody.packageName.c_str(),
                        RENAME_NOREPLACE);
            return giveUp("The package was replaced while it was being taken out of the user's reach.");
        }
        // A lease break would end us with SIGIO; we never need one (the lease is dropped before the
        // package is handed back).
        std::signal(SIGIO, SIG_IGN);
        if (::fchown(custody.packageFd, 0, 0) != 0 || ::fchmod(custody.packageFd, 0444) != 0) {
            const std::string reason = std::strerror(errno);
            custody.handBack();
            return giveUp("The package could not be made read-only: " + reason + ".");
        }
        // Refused while any other process holds the file open for writing (shared writable
        // mappings included): whatever such a writer did later would be what gets installed.
        if (::fcntl(custody.packageFd, F_SETLEASE, F_RDLCK) != 0) {
            const int reason = errno;
            custody.handBack();
            if (reason == EAGAIN || reason == EBUSY)
                return giveUp("Another program still has the package open for writing. Close it and try again.");
            return giveUp("The package cannot be kept from other writers: " + std::string(std::strerror(reason)) + ".");
        }
    } else {
        if (::mkdirat(custody.copiesFd, custody.workName.c_str(), 0700) != 0)
            return giveUp("The folder for the package's copy cannot be made: " + std::string(std::strerror(errno)) + ".");
        custody.copyFolderFd =
            ::openat(custody.copiesFd, custody.workName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (custody.copyFolderFd < 0 || ::flock(custody.copyFolderFd, LOCK_EX) != 0)
            return giveUp("The folder for the package's copy cannot be opened: " + std::string(std::strerror(errno)) +
                          ".");
    }

    const int logFd = ::openat(custody.workFd, WorkFolder::logName,
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0644);
    if (logFd < 0 || ::fchmod(logFd, 0644) != 0 || ::fchmod(custody.workFd, 0755) != 0) {
        const std::string reason = std::strerror(errno);
        custody.handBack();
        return giveUp("The installer log cannot be created: " + reason + ".");
    }

    // The job reports on this pipe whether it started: nothing, then end of file, when it did.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        const std::string reason = std::strerror(errno);
        custody.handBack();
        return giveUp("The installation job cannot be started: " + reason + ".");
    }
    std::fflush(stdout);
    const pid_t job = ::fork();
    if (job < 0) {
        const std::string reason = std::strerror(errno);
        custody.handBack();
        return giveUp("The installation job cannot be started: " + reason + ".");
    }
    if (job == 0) {
        ::close(ready[0]);
        ::setsid();
        const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        std::string failure;
        if (nothing < 0 || ::dup2(nothing, STDIN_FILENO) < 0 || ::dup2(logFd, STDOUT_FILENO) < 0 ||
            ::dup2(logFd, STDERR_FILENO) < 0)
            failure = "The installation job cannot write its log: " + std::string(std::strerror(errno)) + ".";
        if (failure.empty())
            failure = startJob(custody);
        if (!failure.empty()) {
            custody.handBack();
            custody.removeCopy();
            writeAll(ready[1], failure);
            ::_exit(refused);
        }
        ::close(ready[1]);
        runJob(custody, installer, expected);
    }
    ::close(ready[1]);
    ::close(jobFd); // the job holds the lock from here on
    std::string failure;
    char buffer[512];
    for (;;) {
        const ssize_t got = ::read(ready[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        failure.append(buffer, std::size_t(got));
    }
    ::close(ready[0]);
    if (!failure.empty()) {
        while (::waitpid(job, nullptr, 0) < 0 && errno == EINTR) {
        }
        WorkFolder::remove(custody.supportFd, custody.workName, custody.workFd);
        return refuse(failure);
    }

    if (!say(std::to_string(job)) || !say(custody.workPath))
        return refused; // the caller cannot follow the job; it runs and cleans up all the same
    return 0;
}
