/*
 * Makes the Linux desktop's wording the one that current() returns.
 */
#include "PlatformWords.h"

namespace platform {

const PlatformWords& PlatformWords::current() { return linuxDesktop(); }

} // namespace platform
