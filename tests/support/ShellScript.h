#pragma once
// Small executable /bin/sh scripts written by tests: scripted installers and stand-in prompt
// programs.

#include <QString>

namespace testsupport {

// Writes "#!/bin/sh" and the body to folder/name, makes it executable, returns its path (empty
// on failure).
QString writeShellScript(const QString& folder, const QString& name, const QString& body);

// A stand-in for the administrator helper, folder/helper: it records its arguments in
// folder/work/argv, runs the installer script `installerBody` (as folder/installer) in a
// background job whose output and "EXITCODE:" marker go to folder/work/install.log, and answers
// with the job's id and folder/work, as the real helper does. Its path, or empty on failure.
QString writeScriptedAdministratorHelper(const QString& folder, const QString& installerBody);

} // namespace testsupport
