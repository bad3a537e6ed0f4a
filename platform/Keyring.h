#pragma once
// The user's keyring, seen the way the keychain's item calls see it: items of one service found by
// their account, and every outcome a status code in the keychain's numbering, so that the callers'
// update-then-add algorithm reads the same on every platform. Items belong to the schema shared with
// the installed application: name "com.talvecor.Orvanta.Secret", attributes "service", "account"
// and "synchronizable".
//
// Both calls are coroutines started and resumed on the main thread; the work itself, including any
// unlock prompt of the keyring, happens elsewhere, so the window stays responsive while it waits.

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <optional>

namespace platform {

namespace keychainStatus {
constexpr int success = 0;
constexpr int userCanceled = -128;        // the unlock prompt was dismissed
constexpr int notAvailable = -25291;      // no keyring service to talk to
constexpr int itemNotFound = -25300;
constexpr int interactionNotAllowed = -25308; // locked, and it could not be unlocked
constexpr int internalError = -26276;     // any other failure of the keyring
constexpr int missingEntitlement = -34018; // a synchronised item was asked for
} // namespace keychainStatus

struct KeychainStatus {
    int code = keychainStatus::success;
    // The platform's text for the code, when it has one.
    std::optional<QString> message;

    bool isSuccess() const { return code == keychainStatus::success; }
};

class Keyring
{
public:
    virtual ~Keyring() = default;

    // Rewrites the items of the service with this account: the value and the synchronizable flag
    // change, and exactly one item remains. itemNotFound when there is none.
    virtual QCoro::Task<KeychainStatus> update(QString service, QString account, QByteArray value,
                                               bool synchronizable) = 0;
    // Adds a new item with this account to the user's default keyring. The label is what keyring
    // managers show for it.
    virtual QCoro::Task<KeychainStatus> add(QString service, QString account, QString label, QByteArray value,
                                            bool synchronizable) = 0;

    // The keyring of this system (chosen by the build).
    static Keyring& system();
};

} // namespace platform
