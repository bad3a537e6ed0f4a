// installer -pkg PATH -target DIR [-dumplog] [-verboseR]
//
// The Linux stand-in for the system's package installer. It installs a Debian package with dpkg
// and reports progress in the installer's machine-readable form. A target other than "/" is a
// private root with its own package database: nothing outside it is touched.

#include "DebianPackage.h"
#include "DpkgStatusTranslator.h"
#include "InstallerArguments.h"

#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr const char* dpkgProgram = "/usr/bin/dpkg";
constexpr int statusDescriptor = 3;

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
    environment.push_back("PATH=" + path);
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

DpkgRun runDpkg(const std::vector<std::string>& arguments, bool passOutputThrough, DpkgStatusTranslator& translator,
                bool verboseProgress)
{
    DpkgRun run;
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        run.startError = std::strerror(errno);
        return run;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel[1], statusDescriptor);
    if (!passOutputThrough)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const std::vector<std::string> environment = environmentForDpkg();
    std::vector<char*> envp;
    for (const auto& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    pid_t child = 0;
    const int spawned = posix_spawn(&child, dpkgProgram, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(channel[1]);
    if (spawned != 0) {
        ::close(channel[0]);
        run.startError = std::strerror(spawned);
        return run;
    }
    run.started = true;

    // dpkg's status lines arrive as it works; each becomes our progress lines at once.
    if (FILE* status = ::fdopen(channel[0], "r")) {
        char* line = nullptr;
        std::size_t capacity = 0;
        while (::getline(&line, &capacity, status) >= 0) {
            for (const auto& translated : translator.translate(line)) {
                if (verboseProgress)
                    say(translated);
            }
        }
        std::free(line);
        std::fclose(status);
    } else {
        ::close(channel[0]);
    }

    int waitStatus = 0;
    while (::waitpid(child, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
    return run;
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
        return fail("the package path specified was invalid: '" + arguments->package + "'.");
    case DebianPackage::Kind::notDebian:
        return fail("'" + arguments->package +
                    "' is not a Debian package; this installer installs Debian packages (.deb) only.");
    case DebianPackage::Kind::debian:
        break;
    }

    std::error_code code;
    const std::filesystem::path package = std::filesystem::absolute(arguments->package, code);
    const std::filesystem::path target = std::filesystem::absolute(arguments->target, code);
    if (!std::filesystem::is_directory(target, code))
        return fail("the target '" + arguments->target + "' is not a folder.");

    // An absolute package path: dpkg would read a name starting with "-" as an option.
    std::vector<std::string> dpkg{"dpkg"};
    if (target != std::filesystem::path("/")) {
        if (!prepareRoot(target, error))
            return fail(error);
        dpkg.push_back("--root=" + target.string());
        dpkg.push_back("--log=" + (target / "var/log/dpkg.log").string());
        if (::geteuid() != 0)
            dpkg.push_back("--force-not-root");
    }
    dpkg.push_back("--status-fd");
    dpkg.push_back(std::to_string(statusDescriptor));
    dpkg.push_back("--install");
    dpkg.push_back(package.string());

    say("installer: Package name is " + package.filename().string());
    say("installer: Installing at base path " + target.string());
    if (arguments->verboseProgress) {
        say("installer:PHASE:Preparing for installation…");
        say("installer:%:0");
    }

    DpkgStatusTranslator translator;
    const DpkgRun run = runDpkg(dpkg, arguments->dumpLog, translator, arguments->verboseProgress);
    if (!run.started)
        return fail("could not start " + std::string(dpkgProgram) + ": " + run.startError + ".");
    if (run.status != 0) {
        const std::string reason = translator.errors().empty() ? "dpkg exited with status " + std::to_string(run.status)
                                                               : translator.errors().back();
        fail("the install failed: " + reason + ".");
        say("installer: The install failed.");
        return 1;
    }

    if (arguments->verboseProgress) {
        say("installer:PHASE:Finishing the installation…");
        say("installer:%:100");
    }
    say("installer: The install was successful.");
    return 0;
}
