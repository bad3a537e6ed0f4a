// Each line of the installer's log is read for progress: whatever the line, a fraction lies in
// 0…1 and a message is never empty.
#include "FuzzCheck.h"
#include "InstallManager.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto parsed = InstallManager::detail::parseInstallerLine(QString::fromUtf8(fuzzBytes(data, size)));
    if (!parsed)
        return 0;
    FUZZ_CHECK(parsed->message || parsed->fraction);
    if (parsed->message)
        FUZZ_CHECK(!parsed->message->isEmpty());
    if (parsed->fraction)
        FUZZ_CHECK(std::isfinite(*parsed->fraction) && *parsed->fraction >= 0.0 && *parsed->fraction <= 1.0);
    return 0;
}
