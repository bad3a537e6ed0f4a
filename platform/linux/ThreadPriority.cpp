#include "ThreadPriority.h"

#include <algorithm>
#include <cerrno>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::thread {

void lowerCurrentThreadPriority()
{
    // On Linux the nice value belongs to the thread; Qt's LowPriority has no effect on ordinary
    // (SCHED_OTHER) threads. One step is enough to give way to the window's threads. Every step
    // costs about a fifth of the thread's CPU share on a busy machine, and the scheduler gives the
    // process (its session's group) less of a CPU where only lowered threads run, so the main
    // thread, waking there, waits longer too: at five steps hashing got a third of a normal share
    // next to two busy cores and the event loop stalled for over 60 ms. SCHED_IDLE would starve it.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0)
        return;
    ::setpriority(PRIO_PROCESS, tid, std::min(current + 1, 19));
}

bool runCurrentThreadOnlyWhenIdle()
{
    // The scheduler preempts a thread of this class as soon as any other thread wakes on its CPU,
    // the window's included, and gives it only what would otherwise be idle.
    const sched_param parameters{};
    return ::sched_setscheduler(0, SCHED_IDLE, &parameters) == 0;
}

} // namespace platform::thread
