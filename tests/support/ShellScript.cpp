/*
 * Writes executable shell scripts, and builds the scripted helper out of two of them: the
 * installer body as one script, and a helper that starts it in the background.
 */
#include "ShellScript.h"

#include "AppleScriptCommand.h"

#include <QDir>
#include <QFile>

namespace testsupport {

QString writeShellScript(const QString& folder, const QString& name, const QString& body)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write("#!/bin/sh\n" + body.toUtf8() + '\n');
    file.close();
    if (!file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                             QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther))
        return {};
    return path;
}

QString writeScriptedAdministratorHelper(const QString& folder, const QString& installerBody)
{
    const QString installer = writeShellScript(folder, QStringLiteral("installer"), installerBody);
    if (installer.isEmpty())
        return {};
    const QString work = platform::applescript::shellWord(QDir(folder).filePath(QStringLiteral("work")));
    // Arguments are stored with a NUL after each, so spaces and newlines in them survive. The
    // braces put the exit marker after the installer's output in one log. Because the job's output
    // is redirected, it does not hold the helper's own output open after the helper has printed
    // the job's id.
    return writeShellScript(folder, QStringLiteral("helper"),
                            QStringLiteral("mkdir -p %1\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > %1/argv\n"
                                           "{ %2; echo \"EXITCODE:$?\"; } > %1/install.log 2>&1 &\n"
                                           "echo $! > %1/pid.txt\necho $!\necho %1")
                                .arg(work, platform::applescript::shellWord(installer)));
}

} // namespace testsupport
