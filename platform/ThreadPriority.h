#pragma once
// Scheduling priority of the calling thread.

namespace platform::thread {

// Lowers the calling thread by one step: a new thread starts at its creator's priority, so it then
// gives way to the threads of the window, yet keeps most of its share on a busy machine (background
// utility work that the user still waits for). Each call lowers it again, and it cannot be raised
// without privileges: call it once, and only on threads that keep doing such work.
void lowerCurrentThreadPriority();

// Lets the calling thread run only on a CPU that nothing else wants: work done ahead of need, which
// must never slow what the user is waiting for. Without privileges there is no way back, so the
// work that follows, once the user waits for it, belongs on another thread. False when the system
// refused (the thread then keeps its priority).
bool runCurrentThreadOnlyWhenIdle();

} // namespace platform::thread
