/*
 * Builds the osascript call and interprets how it ended. Text is quoted in two layers, innermost
 * first: each word for the shell, then the whole command for AppleScript, which removes its layer
 * before the shell reads the rest. No state is kept between calls.
 */
#include "AppleScriptCommand.h"

namespace platform::applescript {

namespace {
constexpr int userCanceledError = -128;
} // namespace

QString shellWord(const QString& text)
{
    QString quoted = text;
    // Nothing can be escaped inside single quotes, so the word closes, adds \' and reopens: it's
    // becomes 'it'\''s'.
    quoted.replace(u'\'', QLatin1StringView("'\\''"));
    return u'\'' + quoted + u'\'';
}

QString shellCommand(const QString& program, const QStringList& arguments)
{
    QString command = shellWord(program);
    for (const QString& argument : arguments)
        command += u' ' + shellWord(argument);
    return command;
}

QString stringLiteral(const QString& text)
{
    QString literal;
    literal.reserve(text.size() + 2);
    literal += u'"';
    for (const QChar c : text) {
        // One pass over the source, so added backslashes are not escaped again; the shell's '\''
        // becomes '\\''.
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

ProcessAdministratorRunner::Invocation osascriptInvocation(const QString& program, const QStringList& arguments)
{
    QStringList osascriptArguments{QStringLiteral("-e"), shellScriptText(shellCommand(program, arguments))};
    return {QString::fromLatin1(osascriptProgram), osascriptArguments};
}

AdministratorRunner::Result interpretOsascriptExit(const AdministratorRunner::Exit& exit)
{
    if (exit.status == 0)
        return exit.outputText();
    const QString error = exit.errorText();
    // Tested before the general failure, because a dismissed prompt also arrives here with a
    // non-zero status.
    if (error.contains(QStringLiteral("User canceled"), Qt::CaseInsensitive) || exit.status == userCanceledError)
        return std::unexpected(AdministratorRunner::Failure{AdministratorRunner::Failure::cancelled, 0, {}});
    return std::unexpected(AdministratorRunner::Failure{AdministratorRunner::Failure::failed, exit.status, error});
}

} // namespace platform::applescript
