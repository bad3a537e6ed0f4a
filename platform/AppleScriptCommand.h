#pragma once
// The macOS way of running a program as the administrator: /usr/bin/osascript with
// `do shell script "…" with administrator privileges`, which shows the system's authentication
// prompt. Pure string and outcome logic, built and tested on every platform.

#include "ProcessAdministratorRunner.h"

namespace platform::applescript {

inline constexpr auto osascriptProgram = "/usr/bin/osascript";

// The text as one single-quoted word of the POSIX shell: every single quote in it becomes '\''.
QString shellWord(const QString& text);
// The program and its arguments as a shell command of single-quoted words.
QString shellCommand(const QString& program, const QStringList& arguments);
// The text as an AppleScript string literal: in double quotes, every backslash doubled and every
// double quote preceded by a backslash. Nothing else is escaped; line breaks stay as they are.
QString stringLiteral(const QString& text);
// do shell script "<literal>" with administrator privileges
QString shellScriptText(const QString& shellCommand);
// osascript with exactly two arguments: "-e" and the script text running the program.
ProcessAdministratorRunner::Invocation osascriptInvocation(const QString& program, const QStringList& arguments);

// Status 0: the trimmed standard output. Otherwise cancelled when the error text contains
// "User canceled" in any case or the status is -128 (AppleScript's user-cancelled error);
// else failed with the status and the trimmed error text (which may be empty).
AdministratorRunner::Result interpretOsascriptExit(const AdministratorRunner::Exit& exit);

} // namespace platform::applescript
