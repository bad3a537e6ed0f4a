#pragma once
// Small executable /bin/sh scripts written by tests: scripted installers and stand-in prompt
// programs.

#include <QString>

namespace testsupport {

// Writes "#!/bin/sh" and the body to folder/name, makes it executable, returns its path (empty
// on failure).
QString writeShellScript(const QString& folder, const QString& name, const QString& body);

} // namespace testsupport
