/*
 * Supplies the command lines and exit interpretations for running a program through pkexec or
 * directly, and looks up whether polkit has an action for that program. The invocation and
 * interpretation functions fit the callback types of ProcessAdministratorRunner and belong in
 * pairs: a pkexec invocation needs the pkexec interpretation, because two exit statuses then carry
 * pkexec's own meaning. The action lookup only decides whether a notice is worth logging and does
 * not affect how the program is started.
 */
#include "PolkitCommand.h"

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

namespace platform::polkit {

namespace {
constexpr int pkexecDismissedStatus = 126;
constexpr int pkexecNotAuthorisedStatus = 127;
constexpr qint64 largestActionFile = 1024 * 1024;
} // namespace

ProcessAdministratorRunner::Invocation pkexecInvocation(const QString& program, const QStringList& arguments)
{
    // The program becomes the first argument of pkexec. No shell command line is built, so an
    // argument such as "a b" needs no quoting.
    return {QString::fromLatin1(pkexecProgram), QStringList(program) + arguments};
}

ProcessAdministratorRunner::Invocation directInvocation(const QString& program, const QStringList& arguments)
{
    return {program, arguments};
}

AdministratorRunner::Result interpretDirectExit(const AdministratorRunner::Exit& exit)
{
    // Success returns standard output alone; anything written to standard error is dropped here.
    if (exit.status == 0)
        return exit.outputText();
    return std::unexpected(
        AdministratorRunner::Failure{AdministratorRunner::Failure::failed, exit.status, exit.errorText()});
}

AdministratorRunner::Result interpretPkexecExit(const AdministratorRunner::Exit& exit)
{
    using Failure = AdministratorRunner::Failure;
    const QString said = exit.errorText();
    // Dismissal is reported as cancelled with status 0 and no message, so callers tell it apart by
    // the failure kind; pkexec's text travels only in the last field.
    if (exit.status == pkexecDismissedStatus)
        return std::unexpected(Failure{Failure::cancelled, 0, {}, said});
    // Other statuses are taken as the program's own: 100 becomes a failure with status 100 and the
    // program's error text.
    if (exit.status != pkexecNotAuthorisedStatus)
        return interpretDirectExit(exit);
    // pkexec says the same "Not authorized" whether polkit refused or its fallback text agent
    // could not reach the session; the agent's own complaint comes first and tells them apart.
    QString sentence;
    if (said.contains(u"No session for cookie") || said.contains(u"No authentication agent found"))
        sentence = QStringLiteral("No administrator prompt could be shown, because no authentication agent runs in "
                                  "this desktop session. Nothing was installed.");
    else if (said.contains(u"Not authorized"))
        sentence = QStringLiteral("The administrator's approval was not given: this account may not install software, "
                                  "or no one answered the prompt. Nothing was installed.");
    else
        sentence = QStringLiteral("The system could not ask for the administrator's approval (the polkit service did "
                                  "not answer). Nothing was installed.");
    return std::unexpected(Failure{Failure::failed, exit.status, sentence, said});
}

// Scans the folder's .policy files until one matches; a missing or empty folder yields no names
// and therefore false.
bool hasActionFor(const QString& program, const QString& folder)
{
    const QStringList files = QDir(folder).entryList(QStringList{QStringLiteral("*.policy")}, QDir::Files);
    for (const QString& name : files) {
        QFile file(QDir(folder).filePath(name));
        // The size is checked before opening, so an oversized file is never parsed. It is skipped
        // like an unreadable one, and the search goes on with the next file.
        if (file.size() > largestActionFile || !file.open(QIODevice::ReadOnly))
            continue;
        QXmlStreamReader xml(&file);
        // A parse error also makes atEnd() true, so malformed XML ends only its own file's scan.
        while (!xml.atEnd()) {
            // readElementText() moves the reader past the element, so it must come last, after the
            // name and key have matched. The path must be equal apart from surrounding white
            // space; a mere prefix does not count.
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"annotate" &&
                xml.attributes().value(QStringLiteral("key")) == u"org.freedesktop.policykit.exec.path" &&
                xml.readElementText().trimmed() == program)
                return true;
        }
    }
    return false;
}

QString missingActionNotice(const QString& program, const QString& folder)
{
    if (hasActionFor(program, folder))
        return {};
    return QStringLiteral("No polkit action for Orvanta Setup is installed in %1, so the administrator prompt "
                          "will not say what it is for. Installing Orvanta Setup as root puts one there.")
        .arg(folder);
}

} // namespace platform::polkit
