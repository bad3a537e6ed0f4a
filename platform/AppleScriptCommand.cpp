#include "AppleScriptCommand.h"

namespace platform::applescript {

namespace {
constexpr int userCanceledError = -128;
} // namespace

QString stringLiteral(const QString& text)
{
    QString literal;
    literal.reserve(text.size() + 2);
    literal += u'"';
    for (const QChar c : text) {
        if (c == u'\\' || c == u'"')
            literal += u'\\';
        literal += c;
    }
    literal += u'"';
    return literal;
}

QString shellScriptText(const QString& shellCommand)
{
    return QStringLiteral("do shell script ") + stringLiteral(shellCommand) +
           QStringLiteral(" with administrator privileges");
}

QStringList osascriptArguments(const QString& shellCommand)
{
    QStringList arguments{QStringLiteral("-e"), shellScriptText(shellCommand)};
    return arguments;
}

AdministratorRunner::Result interpretOsascriptExit(const AdministratorRunner::Exit& exit)
{
    if (exit.status == 0)
        return exit.outputText();
    const QString error = exit.errorText();
    if (error.contains(QStringLiteral("User canceled"), Qt::CaseInsensitive) || exit.status == userCanceledError)
        return std::unexpected(AdministratorRunner::Failure{AdministratorRunner::Failure::cancelled, 0, {}});
    return std::unexpected(AdministratorRunner::Failure{AdministratorRunner::Failure::failed, exit.status, error});
}

} // namespace platform::applescript
