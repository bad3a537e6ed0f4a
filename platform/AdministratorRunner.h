#pragma once
// Runs one program with administrator rights, through the system's own authentication prompt.
// The program and its arguments travel as a list from here to the program: no shell reads them
// on Linux, and on macOS each is quoted as one word. The program's standard output is the
// result; the prompt's dismissal is a distinct outcome. Implementations are immutable and may be
// shared between threads.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <expected>
#include <memory>

namespace platform {

class AdministratorRunner
{
public:
    struct Failure
    {
        enum Kind {
            cancelled,     // the user dismissed the authentication prompt
            failed,        // the program (or the prompt) ended with a non-zero status
            crashed,       // the prompt program was ended by a signal; message names it
            couldNotStart, // the prompt program could not be started; message is the platform's error
        };
        Kind kind;
        int status = 0;  // the exit status, for failed
        QString message; // failed: the printed error text, possibly empty; crashed, couldNotStart: what
        // What the prompt program itself printed when `message` says it in plain words instead:
        // for the installer log, never for the screen. Empty when there is nothing more to keep.
        QString promptText = {};

        bool operator==(const Failure&) const = default;
    };
    // The program's standard output, decoded and trimmed.
    using Result = std::expected<QString, Failure>;

    // How the prompt program ended, as the outcome rules read it.
    struct Exit
    {
        int status = 0;
        QByteArray standardOutput;
        QByteArray standardError;

        // UTF-8 (empty when it is not valid UTF-8), trimmed of white space and line breaks.
        QString outputText() const;
        QString errorText() const;
    };

    virtual ~AdministratorRunner() = default;

    // Blocks the calling thread until the program has returned, which includes the time the
    // user takes to answer the prompt. Never call it on the main thread.
    virtual Result run(const QString& program, const QStringList& arguments) const = 0;

    // Whether the program runs with administrator rights. Only then is it held to the rule that
    // nobody but root could have changed it; every way of reaching root says yes (the default).
    // A runner that starts the program as the calling user, as the tests do without root, says no.
    virtual bool elevates() const { return true; }

    // A remark for the installer log about the prompt that running `program` will show (that no
    // polkit action names it, say); empty when there is nothing to say. Cheap; any thread.
    virtual QString notice(const QString& program) const
    {
        Q_UNUSED(program);
        return {};
    }

    // The platform's own way (chosen by the build): pkexec, or the program directly when this
    // program already runs as root, on Linux; osascript on macOS.
    static std::shared_ptr<const AdministratorRunner> system();
};

} // namespace platform
