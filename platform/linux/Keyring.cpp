// The system keyring: libsecret's calls run one at a time on the background work's keyring lane. A keyring
// prompt may wait for the user for as long as it likes without stopping the window, and two saves
// never interleave their update-then-add steps. The calls live in a module that is loaded, on
// that thread, when the first secret is saved: libsecret and the GLib object stack under it would
// otherwise be loaded and relocated at every start of the program, most of which save nothing.

#include "BackgroundWork.h"
#include "LibsecretKeyring.h"
#include "SystemInstaller.h"

#include <QCoroFuture>
#include <QLibrary>

#include <functional>

namespace platform {

namespace {

struct LoadedModule
{
    const LibsecretKeyringCalls* calls = nullptr;
    QString failure; // Qt's loader message when `calls` is null
};

// Loaded once, from the program's own libexec folder (never from a search path), and never
// unloaded. Keyring lane only (one call at a time).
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
    auto call = [work = std::move(work)](std::stop_token quitting) {
        // A call that has not begun when the program quits is not begun: its caller never reads
        // the answer.
        if (quitting.stop_requested())
            return KeychainStatus{keychainStatus::internalError, QStringLiteral("The program is quitting.")};
        const LoadedModule& module = keyringModule();
        if (!module.calls)
            return KeychainStatus{keychainStatus::internalError,
                                  QStringLiteral("The keyring module could not be loaded: %1").arg(module.failure)};
        return work(*module.calls);
    };
    QFuture<KeychainStatus> future = BackgroundWork::instance().run(BackgroundWork::Lane::keyring, std::move(call));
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
