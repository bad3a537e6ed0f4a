// macOS: the system's authentication prompt through osascript's administrator shell.
#include "AdministratorRunner.h"
#include "AppleScriptCommand.h"
#include "ProcessAdministratorRunner.h"

namespace platform {

std::shared_ptr<const AdministratorRunner> AdministratorRunner::system()
{
    return std::make_shared<ProcessAdministratorRunner>(applescript::osascriptInvocation,
                                                        applescript::interpretOsascriptExit);
}

} // namespace platform
