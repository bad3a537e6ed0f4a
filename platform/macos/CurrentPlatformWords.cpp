/*
 * Makes the macOS wording the current one for this build.
 */
#include "PlatformWords.h"

namespace platform {

const PlatformWords& PlatformWords::current() { return macOS(); }

} // namespace platform
