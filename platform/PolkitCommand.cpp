#include "PolkitCommand.h"

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

namespace platform::polkit {

namespace {
constexpr int pkexecDismissedStatus = 126;
constexpr qint64 largestActionFile = 1024 * 1024;
} // namespace

ProcessAdministratorRunner::Invocation pkexecInvocation(const QString& program, const QStringList& arguments)
{
    return {QString::fromLatin1(pkexecProgram), QStringList(program) + arguments};
}

ProcessAdministratorRunner::Invocation directInvocation(const QString& program, const QStringList& arguments)
{
    return {program, arguments};
}

AdministratorRunner::Result interpretDirectExit(const AdministratorRunner::Exit& exit)
{
    if (exit.status == 0)
        return exit.outputText();
    return std::unexpected(
        AdministratorRunner::Failure{AdministratorRunner::Failure::failed, exit.status, exit.errorText()});
}

AdministratorRunner::Result interpretPkexecExit(const AdministratorRunner::Exit& exit)
{
    if (exit.status == pkexecDismissedStatus)
        return std::unexpected(AdministratorRunner::Failure{AdministratorRunner::Failure::cancelled, 0, {}});
    return interpretDirectExit(exit);
}

bool hasActionFor(const QString& program, const QString& folder)
{
    const QStringList files = QDir(folder).entryList(QStringList{QStringLiteral("*.policy")}, QDir::Files);
    for (const QString& name : files) {
        QFile file(QDir(folder).filePath(name));
        if (file.size() > largestActionFile || !file.open(QIODevice::ReadOnly))
            continue;
        QXmlStreamReader xml(&file);
        while (!xml.atEnd()) {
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
