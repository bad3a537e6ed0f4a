// The setup flow in a process of its own, driven the way a user drives the program, so that tests
// can kill it at any moment and start it again:
//   orvanta-flow-driver MANIFEST_URL ACTION [SELECTION [CUSTOM_URL [CUSTOM_SHA256]]]
// ACTION "download": start-up, then "Try Again" when the record describes a partial file (as the
// failed and paused screens offer it), otherwise "Download". ACTION "local": start-up, then
// "Verify & Install" for a complete package on disk. ACTION "install:HELPER": as "download", then
// "Install Orvanta" through the administrator helper HELPER, run directly; "local-install:HELPER"
// the same after "local". SELECTION is "full"
// (default), "light" or "custom". Prints "phase CASE MESSAGE" for every phase the model takes,
// "log LINE" for every installer log line, "started MSECS" for the installation's start time, and
// "status CASE BYTES" for the local package status after start-up; exits 0 when the flow reached
// `verified`. With ORVANTA_DRIVER_QUIT_AT=verifying (or installing) the driver quits as the window's
// "Quit" does once that step's work runs (the first progress; the first log line) and prints
// "joined 1" after its background work was joined as the program joins it (nothing when a thread
// did not end in time: the process then ends at once, as the program does), and
// "threads N" with the number of threads the process still has by then besides its main thread
// and Qt's own service threads.

#include "CallerRunner.h"
#include "BackgroundWork.h"
#include "InstallLogModel.h"
#include "PolkitCommand.h"
#include "ProcessAdministratorRunner.h"
#include "ResumableDownloader.h"
#include "SetupViewModel.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

QCoro::Task<> run(SetupViewModel* model, QString action, SetupViewModel::PayloadSelection selection)
{
    co_await model->load();
    // The user's choice, made on the choice screen after start-up.
    model->setSelection(selection);
    co_await model->refreshLocalPayloadStatus();
    say(QStringLiteral("status %1 %2").arg(int(model->localPayloadStatus().kind)).arg(model->localPayloadStatus().bytes));
    const bool installs = action.startsWith(QStringLiteral("install:")) || action.startsWith(QStringLiteral("local-install:"));
    if (action == QStringLiteral("local") || action.startsWith(QStringLiteral("local-install:"))) {
        co_await model->useLocalPayload();
    } else {
        const auto record = model->resumeState();
        const bool partial = record && ResumableDownloader::fileSize(record->destinationPath) > 0 &&
                             ResumableDownloader::fileSize(record->destinationPath) < record->expectedBytes;
        if (partial)
            co_await model->retry();
        else
            co_await model->startDownload();
    }
    if (installs && model->phase().kind == SetupViewModel::Phase::verified) {
        co_await model->install();
        QCoreApplication::exit(model->phase().kind == SetupViewModel::Phase::installed ? 0 : 1);
        co_return;
    }
    QCoreApplication::exit(model->phase().kind == SetupViewModel::Phase::verified ? 0 : 1);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 3)
        return 2;
    SetupViewModel::Environment environment = SetupViewModel::defaultEnvironment();
    environment.manifestURL = QUrl(arguments.at(1));
    if (const QString action = arguments.at(2); action.startsWith(QStringLiteral("install:")) ||
                                                 action.startsWith(QStringLiteral("local-install:"))) {
        environment.install.helperPath = action.mid(action.indexOf(u':') + 1);
        environment.install.pollInterval = std::chrono::milliseconds(50);
        environment.install.runner = std::make_shared<testsupport::CallerRunner>();
    }
    SetupViewModel model(environment);
    SetupViewModel::PayloadSelection selection = SetupViewModel::PayloadSelection::full;
    if (arguments.value(3) == QStringLiteral("light"))
        selection = SetupViewModel::PayloadSelection::light;
    else if (arguments.value(3) == QStringLiteral("custom"))
        selection = {SetupViewModel::PayloadSelection::custom, arguments.value(4), arguments.value(5)};
    QObject::connect(&model, &SetupViewModel::phaseChanged, &app, [&model] {
        say(QStringLiteral("phase %1 %2").arg(int(model.phase().kind)).arg(model.phase().message));
    });
    QObject::connect(&model, &SetupViewModel::installStartTimeChanged, &app, [&model] {
        if (model.installStartTime())
            say(QStringLiteral("started %1").arg(model.installStartTime()->toMSecsSinceEpoch()));
    });
    // Every line of each delivery, as the log view receives it.
    InstallLogModel* const log = model.state().installLog();
    QObject::connect(log, &QAbstractItemModel::rowsInserted, &app, [log](const QModelIndex&, int first, int last) {
        for (int row = first; row <= last; ++row)
            say(QStringLiteral("log ") + log->lines().at(row));
    });
    const QByteArray quitAt = qgetenv("ORVANTA_DRIVER_QUIT_AT");
    QObject::connect(&model, &SetupViewModel::verifyProgressChanged, &app, [&model, &quitAt] {
        if (quitAt == "verifying" && model.verifyProgress() > 0)
            QCoreApplication::quit();
    });
    QObject::connect(&model, &SetupViewModel::installLogLinesChanged, &app, [&model, &quitAt] {
        if (quitAt == "installing" && !model.installLogLines().isEmpty())
            QCoreApplication::quit();
    });
    QTimer::singleShot(0, &app, [&] { run(&model, arguments.at(2), selection); });
    const int status = app.exec();
    if (quitAt.isEmpty())
        return status;
    // As the program ends its main: a thread not joined in time ends the process here, unprinted.
    const int joinedStatus = platform::BackgroundWork::joinBeforeExit(status, std::chrono::milliseconds(1000));
    say(QStringLiteral("joined 1"));
    // Every thread besides the main one, except Qt's own service threads, which belong to the
    // objects still alive (the HTTP client's, the bus connection's). A joined Qt thread has ended
    // its work when the join returns; its task may take a moment more to leave /proc.
    const QDir tasks(QStringLiteral("/proc/self/task"));
    const QString mainThread = QString::number(QCoreApplication::applicationPid());
    int pooled = 0;
    QStringList names;
    for (int look = 0; look < 200; ++look) {
        pooled = 0;
        names.clear();
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
            const QString name = comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
            names.append(name);
            pooled += task != mainThread && !name.startsWith(u"QNetworkAccess") && !name.startsWith(u"QDBus");
        }
        if (pooled == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    say(QStringLiteral("threads %1").arg(pooled));
    say(QStringLiteral("all threads: ") + names.join(u','));
    return joinedStatus;
}
