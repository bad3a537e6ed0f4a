#include "ChildProcess.h"

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace platform::child {

qint64 currentProcessId()
{
    return static_cast<qint64>(::getpid());
}

void endWithParent(qint64 parentId)
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died between fork and prctl; then nobody will ever send the signal.
    if (static_cast<qint64>(::getppid()) != parentId)
        ::_exit(127);
}

} // namespace platform::child
