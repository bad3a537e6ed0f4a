// install-helper PACKAGE SHA256
//
// The one program that the setup program runs as root (through its polkit action, or directly
// when the setup program already is root). It installs exactly the bytes it has checked itself:
//
//  1. The package (a file in <support folder>/payloads/) is renamed into a fresh work folder
//     that only root can write, inside the support folder, so it stays on its file system and
//     no second copy is made; there it becomes root's and read-only, and a read lease proves
//     that no other process still holds it open for writing.
//  2. Two lines go to standard output: the id of a background job, then the work folder's path.
//     The helper then exits 0; a refusal before that is one line on standard error and status 1
//     (never 126 or 127, which are pkexec's own).
//  3. The job hashes the package as root and runs the installer on it only when the digest is the
//     expected one, its output and then "EXITCODE:<status>" going to install.log in the work
//     folder. The package goes back to the payloads folder, its user's again, before the marker;
//     after a digest mismatch it is deleted instead. A while after the marker the job removes its
//     work folder; the next run sweeps away folders that a crash left (putting packages back).
//
// The installation target is fixed when the helper is built (ORVANTA_INSTALL_TARGET).

#include "RootOwnedPath.h"
#include "Sha256Digest.h"
#include "WorkFolder.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* installTarget = ORVANTA_INSTALL_TARGET;
constexpr const char* configuredInstaller = ORVANTA_HELPER_INSTALLER;
constexpr unsigned lingerSeconds = ORVANTA_HELPER_LINGER_SECONDS;
constexpr int refused = 1;
constexpr int misused = 2;
constexpr std::size_t hashChunk = 1 << 20;

int refuse(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    return refused;
}

bool isDigest(std::string_view text)
{
    if (text.size() != 64)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

bool sameDigest(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// An absolute path in plain form, naming a file directly inside a folder called "payloads", with
// nothing in it that the two-line answer or a path walk could misread.
bool isPackagePath(const std::string& path)
{
    if (path.empty() || path.front() != '/' || path.back() == '/' || path.find('\n') != std::string::npos ||
        path.find('\r') != std::string::npos || path.find("//") != std::string::npos)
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

void say(const std::string& line)
{
    const std::string text = line + "\n";
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t got = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        written += std::size_t(got);
    }
}

// The lower-case digest of the whole file, or empty with `error` set.
std::string hashOf(int fd, std::string& error)
{
    Sha256Digest digest;
    if (!digest.isUsable()) {
        error = "SHA-256 is not available";
        return {};
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<char> buffer(hashChunk);
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = std::strerror(errno);
            return {};
        }
        if (got == 0)
            break;
        digest.update(buffer.data(), std::size_t(got));
        offset += got;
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
    std::string path = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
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
    int packageFd = -1;
    std::string workName;
    std::string packageName;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0644;

    bool handBack() const
    {
        ::fcntl(packageFd, F_SETLEASE, F_UNLCK);
        return WorkFolder::handBack(workFd, packageFd, packageName, payloadsFd, owner, group, mode);
    }
};

// The background job: stdout and stderr are the log by now.
[[noreturn]] void runJob(Custody custody, const std::string& installer, const std::string& expected)
{
    say("installer:PHASE:Checking the package…");
    std::string error;
    const std::string computed = hashOf(custody.packageFd, error);
    int status = 0;
    if (computed.empty()) {
        say("installer: Error - Could not read the package: " + error + ".");
        status = refused;
        custody.handBack();
    } else if (!sameDigest(computed, expected)) {
        say("SHA256-MISMATCH:" + computed);
        status = refused;
        ::unlinkat(custody.workFd, custody.packageName.c_str(), 0);
    } else {
        status = runInstaller(installer, custody.packageFd);
        if (!custody.handBack())
            say("installer: Error - The package could not be put back into its folder.");
    }
    say("EXITCODE:" + std::to_string(status));

    ::sleep(lingerSeconds);
    WorkFolder::remove(custody.supportFd, custody.workName, custody.workFd);
    ::_exit(0);
}

std::optional<uid_t> invokingUser()
{
    const char* text = std::getenv("PKEXEC_UID");
    if (!text || !*text)
        return std::nullopt;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (*end != '\0')
        return std::nullopt;
    return uid_t(value);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: install-helper PACKAGE SHA256\n");
        return misused;
    }
    const std::string package = argv[1];
    const std::string expected = argv[2];
    if (!isDigest(expected))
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
    custody.payloadsFd = ::open(folderOf(package).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (custody.payloadsFd < 0)
        return refuse("The payloads folder cannot be opened: " + std::string(std::strerror(errno)) + ".");
    custody.supportFd = ::openat(custody.payloadsFd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat payloads {};
    struct stat support {};
    struct stat before {};
    if (custody.supportFd < 0 || ::fstat(custody.payloadsFd, &payloads) != 0 ||
        ::fstat(custody.supportFd, &support) != 0)
        return refuse("The support folder cannot be opened: " + std::string(std::strerror(errno)) + ".");

    // Whose package this is: the user pkexec names, or the owner of its folder when root runs us.
    const uid_t user = invokingUser().value_or(payloads.st_uid);
    if (payloads.st_uid != user || support.st_uid != user)
        return refuse("The package's folders do not belong to the user who asked for the installation.");
    // First, as the program counts on: the package may be one that a job which never ended left
    // in its folder, and the user has just checked it there.
    WorkFolder::sweep(custody.supportFd, custody.payloadsFd, user, payloads.st_gid);
    if (::fstatat(custody.payloadsFd, custody.packageName.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0)
        return refuse("The package " + package + " cannot be found: " + std::strerror(errno) + ".");
    if (!S_ISREG(before.st_mode) || before.st_uid != user || before.st_nlink != 1)
        return refuse("The package " + package + " is not a plain file of its own that belongs to the user.");

    std::string error;
    custody.workName = WorkFolder::newName();
    custody.workFd = WorkFolder::create(custody.supportFd, custody.workName, error);
    if (custody.workFd < 0)
        return refuse("The administrator helper " + error + ".");
    const auto giveUp = [&custody](const std::string& message) {
        WorkFolder::remove(custody.supportFd, custody.workName, custody.workFd);
        return refuse(message);
    };

    // Out of the user's reach: a rename on the same file system, then root's and read-only.
    if (::renameat2(custody.payloadsFd, custody.packageName.c_str(), custody.workFd, custody.packageName.c_str(),
                    RENAME_NOREPLACE) != 0)
        return giveUp("The package could not be moved out of the user's reach: " + std::string(std::strerror(errno)) +
                      ".");
    custody.packageFd =
        ::openat(custody.workFd, custody.packageName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat taken {};
    if (custody.packageFd < 0 || ::fstat(custody.packageFd, &taken) != 0 || !S_ISREG(taken.st_mode) ||
        taken.st_uid != user || taken.st_nlink != 1) {
        // Something else was renamed in the meantime: put back exactly what was moved.
        ::renameat2(custody.workFd, custody.packageName.c_str(), custody.payloadsFd, custody.packageName.c_str(),
                    RENAME_NOREPLACE);
        return giveUp("The package was replaced while it was being taken out of the user's reach.");
    }
    custody.owner = taken.st_uid;
    custody.group = taken.st_gid;
    custody.mode = taken.st_mode & 0777;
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

    const int logFd = ::openat(custody.workFd, WorkFolder::logName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0644);
    if (logFd < 0) {
        const std::string reason = std::strerror(errno);
        custody.handBack();
        return giveUp("The installer log cannot be created: " + reason + ".");
    }

    std::fflush(stdout);
    const pid_t job = ::fork();
    if (job < 0) {
        const std::string reason = std::strerror(errno);
        custody.handBack();
        return giveUp("The installation job cannot be started: " + reason + ".");
    }
    if (job == 0) {
        ::setsid();
        const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::dup2(nothing, STDIN_FILENO);
        ::dup2(logFd, STDOUT_FILENO);
        ::dup2(logFd, STDERR_FILENO);
        runJob(custody, installer, expected);
    }

    const std::string pidLine = std::to_string(job) + "\n";
    const int pidFd = ::openat(custody.workFd, WorkFolder::pidName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (pidFd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(pidFd, pidLine.data(), pidLine.size());
        ::close(pidFd);
    }
    ::fchmod(custody.workFd, 0755); // the user follows the log from here on
    std::printf("%d\n%s/%s\n", int(job), folderOf(folderOf(package)).c_str(), custody.workName.c_str());
    std::fflush(stdout);
    return 0;
}
