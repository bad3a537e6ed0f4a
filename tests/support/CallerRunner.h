#pragma once
// The administrator helper run the way the tests run it: directly or through a stand-in prompt
// program, as whoever runs the tests. That is with administrator rights only for root, and the
// runner says so: the helper is held to the root-owned rule exactly when it runs as root, as in
// the program.
// Header-only: the flow driver, which links no test library, uses it too.

#include "PolkitCommand.h"
#include "ProcessAdministratorRunner.h"

#include <unistd.h>

namespace testsupport {

class CallerRunner final : public platform::ProcessAdministratorRunner
{
public:
    explicit CallerRunner(InvocationFor invocation = platform::polkit::directInvocation,
                          Interpretation interpret = platform::polkit::interpretDirectExit)
        : ProcessAdministratorRunner(std::move(invocation), std::move(interpret))
    {
    }
    bool elevates() const override { return ::geteuid() == 0; }
};

} // namespace testsupport

// What only root can do (the real administrator helper installs nothing for anyone else): skipped
// for a desktop user with a line that the test command reports, required where CI runs as root.
#define ORVANTA_REQUIRE_ROOT(why)                                                                                      \
    do {                                                                                                               \
        if (::geteuid() != 0)                                                                                          \
            QSKIP("needs root: " why);                                                                                 \
    } while (false)
