// installer -pkg PATH -target DIR [-dumplog] [-verboseR]
//
// The Linux stand-in for the system's package installer. It installs a Debian package with dpkg
// and reports progress in the installer's machine-readable form. A target other than "/" is a
// private root with its own package database: nothing outside it is touched.
//
// A first installation that fails leaves the package database as it was: what dpkg unpacked is
// purged again. A failed upgrade stays as dpkg leaves it. Either way the last line on standard
// error, "installer: Error - …", says why (the dependency that is missing, the script that failed).

#include "DebianPackage.h"
#include "DpkgDiagnostics.h"
#include "DpkgStatusTranslator.h"
#include "FrontendLock.h"
#include "InstallerArguments.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr const char* dpkgProgram = "/usr/bin/dpkg";
constexpr int statusDescriptor = 3;
// dpkg has no lock wait of its own; apt waits this long for another package manager by default.
constexpr std::chrono::minutes lockWaitLimit{5};
// Set once this process holds the package database's front-end lock: dpkg then takes only the
// database lock beneath it.
bool frontendLocked = false;

// Every line is flushed at once: the log is a file that the setup program reads while we run,
// and dpkg writes into the same file between our lines.
void say(const std::string& line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int fail(const std::string& message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "installer: Error - %s\n", message.c_str());
    std::fflush(stderr);
    return 1;
}

// dpkg refuses to run without ldconfig and start-stop-daemon on its PATH; a user's PATH (and the
// one pkexec sets up) may lack the sbin folders.
std::vector<std::string> environmentForDpkg()
{
    std::vector<std::string> environment;
    std::string path;
    for (char** entry = environ; *entry; ++entry) {
        if (std::strncmp(*entry, "PATH=", 5) == 0)
            path = *entry + 5;
        else
            environment.emplace_back(*entry);
    }
    for (const char* folder : {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        if ((":" + path + ":").find(std::string(":") + folder + ":") == std::string::npos)
            path += (path.empty() ? "" : ":") + std::string(folder);
    }
    std::erase_if(environment, [](const std::string& entry) { return entry.starts_with("DPKG_FRONTEND_LOCKED="); });
    environment.push_back("PATH=" + path);
    if (frontendLocked)
        environment.emplace_back("DPKG_FRONTEND_LOCKED=1");
    return environment;
}

// The package database of a private root: dpkg --root expects it in place.
bool prepareRoot(const std::filesystem::path& root, std::string& error)
{
    std::error_code code;
    for (const char* folder : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers", "var/log"}) {
        std::filesystem::create_directories(root / folder, code);
        if (code) {
            error = "could not prepare the target " + root.string() + ": " + code.message();
            return false;
        }
    }
    const auto status = root / "var/lib/dpkg/status";
    if (!std::filesystem::exists(status)) {
        std::ofstream created(status);
        if (!created) {
            error = "could not create " + status.string();
            return false;
        }
    }
    return true;
}

struct DpkgRun
{
    bool started = false;
    int status = -1;
    std::string startError;
};

std::vector<char*> pointersTo(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Hands every complete line that arrives on `fd` to `onLine`; false at the end of the stream.
class LineSplitter
{
public:
    template <typename OnLine>
    bool readFrom(int fd, OnLine&& onLine)
    {
        char chunk[4096];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            return true;
        if (got <= 0) {
            if (!m_pending.empty())
                onLine(m_pending);
            m_pending.clear();
            return false;
        }
        m_pending.append(chunk, std::size_t(got));
        std::size_t start = 0;
        for (std::size_t end; (end = m_pending.find('\n', start)) != std::string::npos; start = end + 1)
            onLine(m_pending.substr(start, end - start + 1));
        m_pending.erase(0, start);
        return true;
    }

private:
    std::string m_pending;
};

// Runs dpkg with its status channel on descriptor 3 and its error output read here (and passed
// on to ours as it comes), so that both can be understood.
DpkgRun runDpkg(std::vector<std::string> arguments, bool passOutputThrough, DpkgStatusTranslator& translator,
                DpkgDiagnostics& diagnostics, bool verboseProgress)
{
    DpkgRun run;
    int status[2];
    int errors[2];
    if (::pipe2(status, O_CLOEXEC) != 0) {
        run.startError = std::strerror(errno);
        return run;
    }
    if (::pipe2(errors, O_CLOEXEC) != 0) {
        run.startError = std::strerror(errno);
        ::close(status[0]);
        ::close(status[1]);
        return run;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, status[1], statusDescriptor);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    if (!passOutputThrough)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    std::vector<char*> argv = pointersTo(arguments);
    std::vector<std::string> environment = environmentForDpkg();
    std::vector<char*> envp = pointersTo(environment);

    pid_t child = 0;
    std::fflush(stdout);
    const int spawned = posix_spawn(&child, dpkgProgram, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(status[1]);
    ::close(errors[1]);
    if (spawned != 0) {
        ::close(status[0]);
        ::close(errors[0]);
        run.startError = std::strerror(spawned);
        return run;
    }
    run.started = true;

    // Both channels are read as dpkg writes them: status lines become our progress lines at once.
    LineSplitter statusLines;
    LineSplitter errorLines;
    pollfd channels[2] = {{status[0], POLLIN, 0}, {errors[0], POLLIN, 0}};
    while (channels[0].fd >= 0 || channels[1].fd >= 0) {
        if (::poll(channels, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (channels[0].fd >= 0 && channels[0].revents) {
            const bool open = statusLines.readFrom(channels[0].fd, [&](const std::string& line) {
                for (const auto& translated : translator.translate(line)) {
                    if (verboseProgress)
                        say(translated);
                }
            });
            if (!open) {
                ::close(channels[0].fd);
                channels[0].fd = -1;
            }
        }
        if (channels[1].fd >= 0 && channels[1].revents) {
            const bool open = errorLines.readFrom(channels[1].fd, [&](const std::string& line) {
                std::fflush(stdout);
                std::fputs(line.c_str(), stderr);
                std::fflush(stderr);
                diagnostics.read(line);
            });
            if (!open) {
                ::close(channels[1].fd);
                channels[1].fd = -1;
            }
        }
    }

    int waitStatus = 0;
    while (::waitpid(child, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
    return run;
}

// The first line a program prints, or empty when it cannot be run or fails.
std::string firstLineOf(std::vector<std::string> arguments)
{
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv = pointersTo(arguments);
    std::vector<std::string> environment = environmentForDpkg();
    std::vector<char*> envp = pointersTo(environment);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, arguments.front().c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    std::string text;
    if (spawned == 0) {
        char chunk[4096];
        for (ssize_t got; (got = ::read(output[0], chunk, sizeof chunk)) != 0;) {
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                break;
            text.append(chunk, std::size_t(got));
        }
    }
    ::close(output[0]);
    int waitStatus = 0;
    if (spawned == 0) {
        while (::waitpid(child, &waitStatus, 0) < 0 && errno == EINTR) {
        }
    }
    if (spawned != 0 || !WIFEXITED(waitStatus) || WEXITSTATUS(waitStatus) != 0)
        return {};
    return text.substr(0, text.find('\n'));
}

// What the user knows the package as: for a file handed over as /proc/PID/fd/N, the name of the
// file that descriptor holds.
std::string displayName(const std::filesystem::path& package)
{
    std::error_code code;
    const std::filesystem::path resolved = std::filesystem::canonical(package, code);
    return (code ? package : resolved).filename().string();
}

} // namespace

int main(int argc, char** argv)
{
    std::string error;
    const auto arguments = InstallerArguments::parse(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!arguments) {
        fail(error + ".");
        std::fprintf(stderr, "usage: installer -pkg PATH -target DIR [-dumplog] [-verboseR]\n");
        return 1;
    }

    switch (DebianPackage::examine(arguments->package)) {
    case DebianPackage::Kind::unreadable:
        return fail("The package path specified was invalid: '" + arguments->package + "'.");
    case DebianPackage::Kind::notDebian:
        return fail("'" + displayName(arguments->package) +
                    "' is not a Debian package; this installer installs Debian packages (.deb) only.");
    case DebianPackage::Kind::debian:
        break;
    }

    std::error_code code;
    const std::filesystem::path package = std::filesystem::absolute(arguments->package, code);
    const std::filesystem::path target = std::filesystem::absolute(arguments->target, code);
    if (!std::filesystem::is_directory(target, code))
        return fail("The target '" + arguments->target + "' is not a folder.");

    // An absolute package path: dpkg would read a name starting with "-" as an option.
    std::vector<std::string> dpkg{"dpkg"};
    std::string adminFolder = "/var/lib/dpkg";
    if (target != std::filesystem::path("/")) {
        if (!prepareRoot(target, error))
            return fail(error);
        adminFolder = (target / "var/lib/dpkg").string();
        dpkg.push_back("--root=" + target.string());
        dpkg.push_back("--log=" + (target / "var/log/dpkg.log").string());
        if (::geteuid() != 0)
            dpkg.push_back("--force-not-root");
    }
    dpkg.push_back("--status-fd");
    dpkg.push_back(std::to_string(statusDescriptor));

    // Whether this is a first installation: only then is a failure undone by purging.
    const std::string name = firstLineOf({"/usr/bin/dpkg-deb", "--field", package.string(), "Package"});
    const std::string statusBefore =
        name.empty() ? std::string()
                     : firstLineOf({"/usr/bin/dpkg-query", "--admindir=" + adminFolder, "--show",
                                    "--showformat=${db:Status-Status}\n", name});
    const bool firstInstallation = !name.empty() && (statusBefore.empty() || statusBefore == "not-installed");

    std::vector<std::string> install = dpkg;
    install.push_back("--install");
    install.push_back(package.string());

    say("installer: Package name is " + displayName(package));
    say("installer: Installing at base path " + target.string());
    if (arguments->verboseProgress) {
        say("installer:PHASE:Preparing for installation…");
        say("installer:%:0");
    }

    // Another package manager at work (unattended upgrades, a software centre) is waited for, as
    // apt waits, rather than failing at once; the lock is held until the installation has ended.
    FrontendLock lock;
    const auto locked = lock.take(adminFolder, lockWaitLimit, [&arguments] {
        say("installer: Waiting for another package manager to finish…");
        if (arguments->verboseProgress)
            say("installer:STATUS:Waiting for another package manager to finish…");
    }, error);
    if (locked == FrontendLock::Outcome::timedOut)
        return fail("Another package manager is still running (it holds " + adminFolder +
                    "/lock-frontend); try again when it has finished.");
    frontendLocked = locked == FrontendLock::Outcome::held;

    DpkgStatusTranslator translator;
    DpkgDiagnostics diagnostics;
    const DpkgRun run = runDpkg(install, arguments->dumpLog, translator, diagnostics, arguments->verboseProgress);
    if (!run.started)
        return fail("Could not start " + std::string(dpkgProgram) + ": " + run.startError + ".");
    if (run.status != 0) {
        std::string reason = !diagnostics.unmetRelation().empty() ? diagnostics.unmetRelation()
                             : !translator.errors().empty()      ? translator.errors().back()
                                                                 : "dpkg exited with status " + std::to_string(run.status);
        while (!reason.empty() && reason.back() == '.')
            reason.pop_back();
        if (firstInstallation) {
            say("installer: Removing what was unpacked, so that the system stays as it was…");
            std::vector<std::string> purge = dpkg;
            for (const char* argument : {"--force-remove-reinstreq", "--force-depends", "--purge"})
                purge.emplace_back(argument);
            purge.push_back(name);
            DpkgStatusTranslator purgeTranslator;
            DpkgDiagnostics purgeDiagnostics;
            const DpkgRun purged = runDpkg(purge, arguments->dumpLog, purgeTranslator, purgeDiagnostics, false);
            if (!purged.started || purged.status != 0)
                say("installer: What was unpacked could not be removed again.");
        }
        say("installer: The install failed.");
        return fail("The install failed: " + reason + ".");
    }

    if (arguments->verboseProgress) {
        say("installer:PHASE:Finishing the installation…");
        say("installer:%:100");
    }
    say("installer: The install was successful.");
    return 0;
}
