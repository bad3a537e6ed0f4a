#pragma once
// The macOS way of running a shell command as the administrator: /usr/bin/osascript with
// `do shell script "…" with administrator privileges`, which shows the system's authentication
// prompt. Pure string and outcome logic, built and tested on every platform.

#include "AdministratorRunner.h"

#include <QStringList>

namespace platform::applescript {

inline constexpr auto osascriptProgram = "/usr/bin/osascript";

// The text as an AppleScript string literal: in double quotes, every backslash doubled and every
// double quote preceded by a backslash. Nothing else is escaped; line breaks stay as they are.
QString stringLiteral(const QString& text);
// do shell script "<literal>" with administrator privileges
QString shellScriptText(const QString& shellCommand);
// Exactly two arguments: "-e" and the script text.
QStringList osascriptArguments(const QString& shellCommand);

// Status 0: the trimmed standard output. Otherwise cancelled when the error text contains
// "User canceled" in any case or the status is -128 (AppleScript's user-cancelled error);
// else failed with the status and the trimmed error text (which may be empty).
AdministratorRunner::Result interpretOsascriptExit(const AdministratorRunner::Exit& exit);

} // namespace platform::applescript
