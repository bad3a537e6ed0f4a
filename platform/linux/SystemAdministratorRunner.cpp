// Linux: the desktop's polkit prompt through pkexec; no prompt at all when we already are root,
// since pkexec would only ask root to confirm itself (and fails without a polkit authority).
#include "AdministratorRunner.h"
#include "PolkitCommand.h"
#include "ProcessAdministratorRunner.h"

#include <unistd.h>

namespace platform {

std::shared_ptr<const AdministratorRunner> AdministratorRunner::system()
{
    if (::geteuid() == 0)
        return std::make_shared<ProcessAdministratorRunner>(polkit::directInvocation, polkit::interpretDirectExit);
    return std::make_shared<ProcessAdministratorRunner>(polkit::pkexecInvocation, polkit::interpretPkexecExit,
                                                        [](const QString& program) {
                                                            return polkit::missingActionNotice(program);
                                                        });
}

} // namespace platform
