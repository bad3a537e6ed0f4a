#pragma once
// The Linux ways of running a shell command as the administrator: through pkexec (the desktop's
// polkit prompt) or, when the program already runs as root, through the shell directly. Pure
// functions; the runner that starts the programs is ProcessAdministratorRunner.

#include "AdministratorRunner.h"

#include <QStringList>

namespace platform::polkit {

inline constexpr auto pkexecProgram = "/usr/bin/pkexec";
inline constexpr auto shellProgram = "/bin/sh";

// pkexec /bin/sh -c CMD: the command stays one argument from here to the shell.
QStringList pkexecArguments(const QString& shellCommand);
// /bin/sh -c CMD
QStringList shellArguments(const QString& shellCommand);

// Status 0: the trimmed standard output. Anything else: failed with the status and the trimmed
// standard error (which may be empty).
AdministratorRunner::Result interpretShellExit(const AdministratorRunner::Exit& exit);
// As the shell, except that status 126 is pkexec's answer when the user dismissed the prompt.
// (127, not authorised or no polkit authority, stays a failure with pkexec's text.)
AdministratorRunner::Result interpretPkexecExit(const AdministratorRunner::Exit& exit);

} // namespace platform::polkit
