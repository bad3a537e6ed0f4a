#pragma once
// The Linux ways of running a program as the administrator: through pkexec (the desktop's polkit
// prompt) or, when this program already runs as root, directly. Pure functions; the runner that
// starts the programs is ProcessAdministratorRunner.

#include "ProcessAdministratorRunner.h"

namespace platform::polkit {

inline constexpr auto pkexecProgram = "/usr/bin/pkexec";
// polkit reads action files from this folder only, whatever prefix a program is installed under.
inline constexpr auto actionsFolder = "/usr/share/polkit-1/actions";

// pkexec PROGRAM ARGS…: each argument stays one argument from here to the program.
ProcessAdministratorRunner::Invocation pkexecInvocation(const QString& program, const QStringList& arguments);
// PROGRAM ARGS…
ProcessAdministratorRunner::Invocation directInvocation(const QString& program, const QStringList& arguments);

// Status 0: the trimmed standard output. Anything else: failed with the status and the trimmed
// standard error (which may be empty).
AdministratorRunner::Result interpretDirectExit(const AdministratorRunner::Exit& exit);
// As a direct run, except for pkexec's own outcomes, which are told in plain sentences with
// pkexec's text kept apart (Failure::promptText): status 126 is the user dismissing the prompt
// (cancelled); 127 is no approval, told apart by pkexec's text: not authorised (or no agent
// answered in time), no authentication agent in this session ("No session for cookie" from the
// agent pkexec falls back to), or no answer from polkit at all.
AdministratorRunner::Result interpretPkexecExit(const AdministratorRunner::Exit& exit);

// Whether a polkit action in `folder` authorises exactly `program` (its exec.path annotation).
bool hasActionFor(const QString& program, const QString& folder = QString::fromLatin1(actionsFolder));
// The installer log's first line when pkexec will ask with its generic prompt because no action
// names `program`; empty when one does.
QString missingActionNotice(const QString& program, const QString& folder = QString::fromLatin1(actionsFolder));

} // namespace platform::polkit
