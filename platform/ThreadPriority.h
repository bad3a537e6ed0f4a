#pragma once
// Scheduling priority of the calling thread.

namespace platform::thread {

// Lowers the calling thread below ordinary interactive work (background utility work). It cannot
// be raised again without privileges, so call it only on threads that keep doing such work.
void lowerCurrentThreadPriority();

} // namespace platform::thread
