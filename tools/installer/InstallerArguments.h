#pragma once
// The command line of the system installer: -pkg PATH -target DIR, with the -dumplog and
// -verboseR switches. Unknown options are refused so that a mistyped call fails loudly.

#include <optional>
#include <string>
#include <vector>

struct InstallerArguments
{
    std::string package;
    std::string target;
    bool dumpLog = false;       // pass the package tool's own log through
    bool verboseProgress = false; // the machine-readable installer:PHASE/STATUS/% lines

    // nullopt with `error` set when the command line is not usable.
    static std::optional<InstallerArguments> parse(const std::vector<std::string>& arguments, std::string& error);
};
