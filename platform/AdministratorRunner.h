#pragma once
// Runs one short shell command with administrator rights, through the system's own
// authentication prompt. The command's standard output is the result; the prompt's dismissal is a
// distinct outcome. Implementations are immutable and may be shared between threads.

#include <QByteArray>
#include <QString>
#include <expected>
#include <memory>

namespace platform {

class AdministratorRunner
{
public:
    struct Failure
    {
        enum Kind {
            cancelled,    // the user dismissed the authentication prompt
            failed,       // the command (or the prompt) ended with a non-zero status
            couldNotStart // the prompt program could not be started; message is the platform's error
        };
        Kind kind;
        int status = 0;  // the exit status, for failed
        QString message; // failed: the printed error text, possibly empty; couldNotStart: why

        bool operator==(const Failure&) const = default;
    };
    // The command's standard output, decoded and trimmed.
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

    // Blocks the calling thread until the command has returned, which includes the time the
    // user takes to answer the prompt. Never call it on the main thread.
    virtual Result run(const QString& shellCommand) const = 0;

    // The platform's own way (chosen by the build): pkexec, or the shell directly when the program
    // already runs as root, on Linux; osascript on macOS.
    static std::shared_ptr<const AdministratorRunner> system();
};

} // namespace platform
