#pragma once
// The one error value that crosses co_await in this program. Each service names its own cases
// through the factories in its header (ManifestLoader::ManifestError, DownloadError, InstallError);
// the domain tells them apart and description() is the text shown to the user unchanged.
// Cancellation is its own domain, and callers test isCancellation() before anything else.

#include <QString>
#include <expected>

class SetupError
{
public:
    enum class Domain {
        Cancellation, // the operation stopped because it was asked to (pause, cancelled wait)
        FileSystem,   // the operating system's error text
        Transport,    // the HTTP client's error text
        Decoding,     // the JSON reader's error text
        Manifest,     // ManifestLoader::ManifestError
        Download,     // ResumableDownloader::DownloadError
        Install,      // InstallManager::InstallError
    };

    SetupError(Domain domain, QString description, int code = 0)
        : m_domain(domain), m_description(std::move(description)), m_code(code)
    {
    }

    static SetupError cancellation() { return {Domain::Cancellation, QStringLiteral("The operation was cancelled.")}; }
    static SetupError fileSystem(QString description) { return {Domain::FileSystem, std::move(description)}; }

    Domain domain() const { return m_domain; }
    // Distinguishes the cases of one domain (for example failed/cancelled of InstallError).
    int code() const { return m_code; }
    bool isCancellation() const { return m_domain == Domain::Cancellation; }
    QString description() const { return m_description; }

    bool operator==(const SetupError&) const = default;

private:
    Domain m_domain;
    QString m_description;
    int m_code;
};

template <typename T>
using Result = std::expected<T, SetupError>;
