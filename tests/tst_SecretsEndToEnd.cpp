// A marker API key through a whole session: the setup flow downloads and checks a package, then
// the model-source form tests the connection and saves the key, while a thread reads every
// process's command line and environment from /proc the whole time. The key may reach the
// keyring and the server it is meant for; nothing else. CTest fails this program if the marker
// ever reaches its output.

#include "LogCapture.h"
#include "OnlineModelSetupView.h"
#include "MainAppRemoteProvider.h"
#include "ResumeState.h"
#include "SetupPaths.h"
#include "SetupSecretsStore.h"
#include "SetupViewModel.h"
#include "TestHttpServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <atomic>
#include <thread>

using testsupport::Route;
using testsupport::TestHttpServer;
using Phase = SetupViewModel::Phase;

namespace {

constexpr qint64 GiB = 1073741824LL;

// Reads /proc/*/cmdline and /proc/*/environ in a loop on a thread of its own until it is destroyed.
class ProcessWatch
{
public:
    explicit ProcessWatch(QByteArray secret)
        : m_secret(std::move(secret)), m_thread([this] {
              while (!m_stop) {
                  sweep();
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {
    }
    ~ProcessWatch() { stop(); }
    void stop()
    {
        if (m_thread.joinable()) {
            m_stop = true;
            m_thread.join();
        }
    }
    int sweeps() const { return m_sweeps; }
    int processesSeen() const { return m_processes; }
    bool leaked() const { return m_leaked; }

private:
    void sweep()
    {
        int processes = 0;
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool isNumber = false;
            pid.toInt(&isNumber);
            if (!isNumber)
                continue;
            ++processes;
            for (const char* part : {"cmdline", "environ"}) {
                QFile file(QStringLiteral("/proc/%1/%2").arg(pid, QLatin1String(part)));
                if (file.open(QIODevice::ReadOnly) && file.readAll().contains(m_secret))
                    m_leaked = true;
            }
        }
        m_processes = std::max(m_processes.load(), processes);
        ++m_sweeps;
    }

    QByteArray m_secret;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_leaked = false;
    std::atomic<int> m_sweeps = 0;
    std::atomic<int> m_processes = 0;
    std::thread m_thread;
};

} // namespace

using testsupport::LogCapture;

class TestSecretsEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void theKeyStaysSecretThroughAWholeSession()
    {
        const QString marker = QStringLiteral("sk-orvanta-marker-%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
        const QByteArray markerBytes = marker.toUtf8();
        TestHttpServer server;
        const QByteArray package = QByteArray("package bytes\n").repeated(50000);
        Route packageRoute;
        packageRoute.body = package;
        server.setRoute(QStringLiteral("/r/Orvanta-9.9.9-full.pkg"), packageRoute);
        Route manifest;
        manifest.body = QStringLiteral(R"({"version":"9.9.9",
            "full":{"url":"%1","sizeBytes":%2,"sha256":"%3","displayName":"Full","summary":"f"},
            "light":{"url":"%1","sizeBytes":%2,"sha256":"%3","displayName":"Light","summary":"l"}})")
                            .arg(server.url(QStringLiteral("/r/Orvanta-9.9.9-full.pkg")).toString())
                            .arg(package.size())
                            .arg(QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex()))
                            .toUtf8();
        server.setRoute(QStringLiteral("/download/Orvanta-manifest.json"), manifest);
        Route models;
        models.body = R"({"data":[{"id":"m1"},{"id":"m2"}]})";
        server.setRoute(QStringLiteral("/v1/models"), models);

        LogCapture log;
        ProcessWatch watch(markerBytes);
        {
            SetupViewModel::Environment env = SetupViewModel::defaultEnvironment();
            env.manifestURL = server.url(QStringLiteral("/download/Orvanta-manifest.json"));
            env.physicalMemory = [] { return 64 * GiB; };
            env.volume = {[](const QString&) { return std::optional<qint64>(500 * GiB); },
                          [](const QString&) { return std::optional<qint64>(); }};
            SetupViewModel model(env);
            QCoro::waitFor(model.load());
            QCoro::waitFor(model.startDownload());
            QCOMPARE(model.phase(), Phase(Phase::verified));

            OnlineModelSetupView form;
            form.setKindIndex(2);
            form.setBaseURL(QStringLiteral("http://127.0.0.1:%1/v1").arg(server.port()));
            form.setModelIDs(QStringLiteral("m1, m2"));
            form.setApiKey(marker);
            QCoro::waitFor(form.performConnectionTest());
            QCOMPARE(form.connectionResult(), QStringLiteral("Connected — the server lists 2 models."));
            QCoro::waitFor(form.performSave());
            QCOMPARE(form.errorMessage(), QString());
            // A second save of the same settings replaces the item rather than leaving a copy about.
            QCoro::waitFor(form.performSave());
            QCOMPARE(form.errorMessage(), QString());
        }
        watch.stop();
        QVERIFY2(!watch.leaked(), "a process's command line or environment held the key");
        QVERIFY(watch.sweeps() >= 3);

        // The key did its work: it went to the server with the connection test.
        bool sent = false;
        for (const auto& request : server.requests())
            sent = sent || request.authorization == "Bearer " + markerBytes;
        QVERIFY(sent);

        for (const QString& line : log.lines())
            QVERIFY2(!line.contains(marker), "a log line holds the key");

        // No file of the private home holds it in the clear: the settings, the secrets index, the
        // download record and the package folder, the keyring's own files.
        QStringList checked;
        QDirIterator it(QDir::homePath(), QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            checked.append(file.fileName());
            QVERIFY2(!file.readAll().contains(markerBytes), qPrintable(file.fileName() + QStringLiteral(" holds the key")));
        }
        QVERIFY(checked.contains(MainAppRemoteProvider::preferencesLocation()));
        QVERIFY(checked.contains(SetupSecretsStore::indexURL()));
        QVERIFY(checked.contains(SetupPaths::payloadsFolder() + QStringLiteral("/Orvanta-9.9.9-full.pkg")));
        QVERIFY(checked.contains(ResumeState::stateURL()));
        qInfo("/proc sweeps: %d (up to %d processes each), files read: %lld", watch.sweeps(), watch.processesSeen(),
              qint64(checked.size()));
    }
};

QTEST_GUILESS_MAIN(TestSecretsEndToEnd)
#include "tst_SecretsEndToEnd.moc"
