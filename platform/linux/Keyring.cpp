// The system keyring: libsecret's calls run one at a time on a thread of their own. A keyring
// prompt may wait for the user for as long as it likes without stopping the window, and two saves
// never interleave their update-then-add steps. The calls live in a module that is loaded, on
// that thread, when the first secret is saved: libsecret and the GLib object stack under it would
// otherwise be loaded and relocated at every start of the program, most of which save nothing.

#include "LibsecretKeyring.h"
#include "SystemInstaller.h"

#include <QCoroFuture>
#include <QLibrary>
#include <QThreadPool>
#include <QtConcurrent>

#include <functional>

namespace platform {

namespace {

QThreadPool& keyringThread()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

struct LoadedModule
{
    const LibsecretKeyringCalls* calls = nullptr;
    QString failure; // Qt's loader message when `calls` is null
};

// Loaded once, from the program's own libexec folder (never from a search path), and never
// unloaded. Keyring thread only.
const LoadedModule& keyringModule()
{
    static const LoadedModule loaded = [] {
        QLibrary module(installer::programPartPath(QLatin1StringView(libsecretKeyringModule)));
        const auto entry = reinterpret_cast<LibsecretKeyringEntry>(module.resolve(libsecretKeyringEntry));
        return entry ? LoadedModule{entry(), {}} : LoadedModule{nullptr, module.errorString()};
    }();
    return loaded;
}

QCoro::Task<KeychainStatus> onKeyringThread(std::function<KeychainStatus(const LibsecretKeyringCalls&)> work)
{
    QFuture<KeychainStatus> future = QtConcurrent::run(&keyringThread(), [work = std::move(work)] {
        const LoadedModule& module = keyringModule();
        if (!module.calls)
            return KeychainStatus{keychainStatus::internalError,
                                  QStringLiteral("The keyring module could not be loaded: %1").arg(module.failure)};
        return work(*module.calls);
    });
    KeychainStatus result = co_await future;
    co_return result;
}

class LibsecretKeyring final : public Keyring
{
public:
    QCoro::Task<KeychainStatus> update(QString service, QString account, QByteArray value,
                                       bool synchronizable) override
    {
        return onKeyringThread([service = service.toUtf8(), account = account.toUtf8(), value,
                                synchronizable](const LibsecretKeyringCalls& calls) {
            return calls.update(service, account, value, synchronizable);
        });
    }

    QCoro::Task<KeychainStatus> add(QString service, QString account, QString label, QByteArray value,
                                    bool synchronizable) override
    {
        return onKeyringThread([service = service.toUtf8(), account = account.toUtf8(), label = label.toUtf8(), value,
                                synchronizable](const LibsecretKeyringCalls& calls) {
            return calls.add(service, account, label, value, synchronizable);
        });
    }
};

} // namespace

Keyring& Keyring::system()
{
    static LibsecretKeyring keyring;
    return keyring;
}

} // namespace platform
