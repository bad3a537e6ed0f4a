/*
 * Walks the list once from left to right and returns a result only if every option was accepted
 * and both paths were given.
 */
#include "InstallerArguments.h"

std::optional<InstallerArguments> InstallerArguments::parse(const std::vector<std::string>& arguments,
                                                            std::string& error)
{
    InstallerArguments parsed;
    bool havePackage = false;
    bool haveTarget = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (option == "-pkg" || option == "-package" || option == "-target" || option == "-tgt") {
            if (i + 1 >= arguments.size()) {
                error = "option " + option + " needs a value";
                return std::nullopt;
            }
            // The value is taken as it stands, even if it looks like an option: with "-pkg -target
            // /" the package becomes "-target" and "/" is then refused as unknown. A repeated
            // option overwrites the earlier value.
            const std::string& value = arguments[++i];
            if (option == "-pkg" || option == "-package") {
                parsed.package = value;
                havePackage = true;
            } else {
                parsed.target = value;
                haveTarget = true;
            }
        } else if (option == "-dumplog") {
            parsed.dumpLog = true;
        } else if (option == "-verboseR") {
            parsed.verboseProgress = true;
        } else {
            error = "unknown option " + option;
            return std::nullopt;
        }
    }
    // The flags record presence, so an empty value passes here.
    if (!havePackage || !haveTarget) {
        error = "both -pkg and -target are required";
        return std::nullopt;
    }
    return parsed;
}
