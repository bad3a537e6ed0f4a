#include "ThreadPriority.h"

#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::thread {

void lowerCurrentThreadPriority()
{
    // On Linux the nice value belongs to the thread; Qt's LowPriority has no effect on ordinary
    // (SCHED_OTHER) threads, and SCHED_IDLE would starve the work on a busy machine.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0)
        return;
    constexpr int utility = 5;
    if (current < utility)
        ::setpriority(PRIO_PROCESS, tid, utility);
}

} // namespace platform::thread
