/*
 * Turns the typed model-source form into a saved provider record, with its API key in the keyring,
 * or into a connection test that asks the server for its models. Field setters store, notify and
 * then recompute the help texts and the Save state; changing the kind or preset also refills name
 * and base URL through those setters. Saving and testing are coroutines that copy the fields they
 * need before waiting and check afterwards that the form still exists. m_saving and m_finished
 * together gate Save and Skip.
 */
#include "OnlineModelSetupView.h"

#include "HttpClient.h"
#include "MainAppRemoteProviderPreset.h"
#include "ObservedField.h"
#include "SetupSecretsStore.h"
#include "UrlText.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUuid>

#include <chrono>

namespace {

using Kind = MainAppRemoteProvider::Kind;

constexpr std::chrono::seconds connectionTestTimeout{10};

// Tells a name the form may have filled in from one the user typed; applyDefaults() replaces a
// name only if it is empty or passes here. Preset names count too, so leaving Online after
// choosing a preset renames the source.
bool isKnownDefaultName(const QString& name)
{
    for (const MainAppRemoteProviderPreset& preset : MainAppRemoteProviderPreset::presets()) {
        if (preset.name == name)
            return true;
    }
    return MainAppRemoteProvider::kindFromStoredText(name).has_value();
}

// Spaces and tabs (Unicode's space separators and the tab), never line breaks.
bool isBlankButNotLineBreak(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        host.endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString pluralModels(qsizetype count)
{
    if (count == 0)
        return QStringLiteral("Connected — the server lists no models.");
    if (count == 1)
        return QStringLiteral("Connected — the server lists 1 model.");
    return QStringLiteral("Connected — the server lists %1 models.").arg(count);
}

// How many models an OpenAI-style list ({"data": [{"id": …}, …]}) holds; nothing if it is not one.
std::optional<qsizetype> modelCount(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue data = document.object().value(QStringLiteral("data"));
    if (!document.isObject() || !data.isArray())
        return std::nullopt;
    // One entry without a text id disqualifies the whole list, while {"data": []} is a valid list
    // of 0.
    for (const QJsonValue& model : data.toArray()) {
        if (!model.toObject().value(QStringLiteral("id")).isString())
            return std::nullopt;
    }
    return data.toArray().size();
}

// Tests the cases from the specific to the general: 404 must come before the check for a status
// outside 200 to 299, or it would lose its hint. A 2xx answer still has to hold a model list, so a
// 200 with an HTML page is reported as not being one.
QString describeAnswer(const platform::http::Result& answer, Kind kind)
{
    // An online provider's base URL without its version path is by far the most common mistake.
    const QString hint = kind == Kind::online ? QStringLiteral(" — does the base URL end in “/v1”?")
                                              : QStringLiteral(" — is this the right server and port?");
    if (!answer) {
        if (answer.error().cancelled)
            return QStringLiteral("The server did not answer within %1 seconds.").arg(connectionTestTimeout.count());
        return QStringLiteral("Could not reach the server (%1).").arg(answer.error().description);
    }
    const int status = answer->status;
    if (status >= 300 && status < 400)
        return QStringLiteral("The server answered with a redirect (HTTP %1) — check the base URL.").arg(status);
    if (status == 401 || status == 403)
        return QStringLiteral("The server did not accept the API key (HTTP %1).").arg(status);
    if (status == 404)
        return QStringLiteral("The server has no model list here (HTTP 404)") + hint;
    if (status < 200 || status >= 300)
        return QStringLiteral("The server answered HTTP %1.").arg(status);
    if (const auto count = modelCount(answer->body))
        return pluralModels(*count);
    return QStringLiteral("The answer is not a model list") + hint;
}

} // namespace

OnlineModelSetupView::OnlineModelSetupView(std::function<void()> onDone, QObject* parent)
    : OnlineModelSetupView(std::move(onDone), platform::Keyring::system(), platform::PlatformWords::current(), parent)
{
}

// The keyring and the words are held by reference, so both must outlive the form.
OnlineModelSetupView::OnlineModelSetupView(std::function<void()> onDone, platform::Keyring& keyring,
                                           const platform::PlatformWords& words, QObject* parent)
    : QObject(parent), m_keyring(keyring), m_words(words)
{
    // An empty std::function would throw when done() called it, so it is not connected.
    if (onDone)
        connect(this, &OnlineModelSetupView::done, this, std::move(onDone));
    applyDefaults();
    m_apiKeyHelp = derivedApiKeyHelp();
    m_presetKeyHelp = derivedPresetKeyHelp();
    m_saveEnabled = derivedSaveEnabled();
}

const QString& OnlineModelSetupView::lmStudioDefaultURL()
{
    static const QString url = QStringLiteral("http://localhost:1234");
    return url;
}

const QString& OnlineModelSetupView::ollamaDefaultURL()
{
    static const QString url = QStringLiteral("http://localhost:11434");
    return url;
}

void OnlineModelSetupView::setKind(Kind kind)
{
    if (!assignObserved(this, m_kind, kind, &OnlineModelSetupView::kindChanged))
        return;
    applyDefaults();
    refreshDerived();
}

int OnlineModelSetupView::kindIndex() const
{
    return static_cast<int>(m_kind);
}

void OnlineModelSetupView::setKindIndex(int index)
{
    // The bound relies on Online being the last Kind. It also keeps numbers outside the enum away
    // from the switches that end in Q_UNREACHABLE().
    if (index < 0 || index > static_cast<int>(Kind::online))
        return;
    setKind(static_cast<Kind>(index));
}

QStringList OnlineModelSetupView::kindSegments()
{
    // The order must match the values of Kind, since setKindIndex() casts a segment's index
    // straight to it.
    return {QStringLiteral("LM Studio"), QStringLiteral("Ollama"), QStringLiteral("Online")};
}

void OnlineModelSetupView::setPresetID(const QString& presetID)
{
    // Choosing the current preset again stops here, so edits made since are not overwritten.
    if (!assignObserved(this, m_presetID, presetID, &OnlineModelSetupView::presetIDChanged))
        return;
    applyPreset();
    refreshDerived();
}

QVariantList OnlineModelSetupView::presetChoices()
{
    QVariantList choices{QVariantMap{{QStringLiteral("id"), QString()}, {QStringLiteral("name"), QStringLiteral("Custom")}}};
    for (const MainAppRemoteProviderPreset& preset : MainAppRemoteProviderPreset::presets())
        choices.append(QVariantMap{{QStringLiteral("id"), preset.id}, {QStringLiteral("name"), preset.name}});
    return choices;
}

QString OnlineModelSetupView::derivedPresetKeyHelp() const
{
    const MainAppRemoteProviderPreset* preset = MainAppRemoteProviderPreset::find(m_presetID);
    // m_presetID survives a switch to a local kind, so the kind has to be tested too.
    return m_kind == Kind::online && preset ? preset->keyHelp : QString();
}

void OnlineModelSetupView::setName(const QString& name)
{
    if (!assignObserved(this, m_name, name, &OnlineModelSetupView::nameChanged))
        return;
    refreshDerived();
}

void OnlineModelSetupView::setBaseURL(const QString& baseURL)
{
    if (!assignObserved(this, m_baseURL, baseURL, &OnlineModelSetupView::baseURLChanged))
        return;
    refreshDerived();
}

QString OnlineModelSetupView::baseURLPlaceholder() const
{
    switch (m_kind) {
    case Kind::lmStudio:
        return lmStudioDefaultURL();
    case Kind::ollama:
        return ollamaDefaultURL();
    case Kind::online:
        return QStringLiteral("https://api.example.com/v1");
    }
    // A new Kind needs its own case here and in apiKeyPlaceholder(): reaching this point is
    // undefined behaviour.
    Q_UNREACHABLE();
}

void OnlineModelSetupView::setModelIDs(const QString& modelIDs)
{
    if (!assignObserved(this, m_modelIDs, modelIDs, &OnlineModelSetupView::modelIDsChanged))
        return;
    refreshDerived();
}

void OnlineModelSetupView::setApiKey(const QString& apiKey)
{
    if (!assignObserved(this, m_apiKey, apiKey, &OnlineModelSetupView::apiKeyChanged))
        return;
    refreshDerived();
}

QString OnlineModelSetupView::apiKeyPlaceholder() const
{
    switch (m_kind) {
    case Kind::lmStudio:
        return QStringLiteral("API key (optional — only if LM Studio server requires auth)");
    case Kind::ollama:
        return QStringLiteral("API key (optional — only if Ollama server requires auth)");
    case Kind::online:
        return QStringLiteral("API key");
    }
    Q_UNREACHABLE();
}

QString OnlineModelSetupView::derivedApiKeyHelp() const
{
    if (m_kind != Kind::online)
        return QStringLiteral("Most local servers need no key. If yours requires authentication, the key is stored in ") +
               m_words.secretStore + QStringLiteral(" and Orvanta will use it automatically.");
    if (const MainAppRemoteProviderPreset* preset = MainAppRemoteProviderPreset::find(m_presetID))
        return preset->keyHelp + QStringLiteral(" The key is stored in ") + m_words.secretStore + QLatin1Char('.');
    return QStringLiteral("For online providers, paste your API key here. It is stored in ") + m_words.secretStore +
           QStringLiteral(" and used automatically.");
}

bool OnlineModelSetupView::derivedSaveEnabled() const
{
    // The texts as typed: a name of spaces passes here and is saved empty.
    if (m_saving || m_finished)
        return false;
    if (m_name.isEmpty() || m_baseURL.isEmpty() || m_modelIDs.isEmpty())
        return false;
    return !(m_kind == Kind::online && m_apiKey.isEmpty());
}

void OnlineModelSetupView::applyDefaults()
{
    if (m_name.isEmpty() || isKnownDefaultName(m_name))
        setName(MainAppRemoteProvider::storedText(m_kind));
    const bool presetURL = MainAppRemoteProviderPreset::isPresetBaseURL(m_baseURL);
    switch (m_kind) {
    case Kind::lmStudio:
        if (m_baseURL.isEmpty() || m_baseURL == ollamaDefaultURL() || presetURL)
            setBaseURL(lmStudioDefaultURL());
        break;
    case Kind::ollama:
        if (m_baseURL.isEmpty() || m_baseURL == lmStudioDefaultURL() || presetURL)
            setBaseURL(ollamaDefaultURL());
        break;
    case Kind::online:
        // Online has no default URL: a local or preset one is emptied, and Save stays disabled
        // until a URL is typed or a preset fills it in.
        if (m_baseURL == lmStudioDefaultURL() || m_baseURL == ollamaDefaultURL() || presetURL)
            setBaseURL(QString());
        // Entering Online starts at Custom, whichever preset was chosen on an earlier visit.
        setPresetID(QString());
        break;
    }
}

void OnlineModelSetupView::applyPreset()
{
    const MainAppRemoteProviderPreset* preset = MainAppRemoteProviderPreset::find(m_presetID);
    if (!preset)
        return;
    // Name and URL are overwritten even if they were typed; model IDs already entered are kept,
    // and only an empty field gets the suggestions.
    setName(preset->name);
    setBaseURL(preset->baseURL);
    if (m_modelIDs.isEmpty())
        setModelIDs(preset->suggestedModels.join(QStringLiteral(", ")));
}

QString OnlineModelSetupView::trimmedBaseURL(const QString& typed)
{
    QString url = typed.trimmed();
    qsizetype start = 0;
    qsizetype end = url.size();
    while (start < end && url.at(start) == u'/')
        ++start;
    while (end > start && url.at(end - 1) == u'/')
        --end;
    return url.mid(start, end - start);
}

// Splits at commas, trims blanks and drops pieces left empty: "a, b ,, c" gives a, b and c. Order
// and duplicates are kept. Text such as " , " gives an empty list although it passes
// derivedSaveEnabled(), which is why performSave() checks the list again.
QStringList OnlineModelSetupView::parsedModelIDs(const QString& typed)
{
    QStringList ids;
    for (const QString& piece : typed.split(u',', Qt::SkipEmptyParts)) {
        qsizetype start = 0;
        qsizetype end = piece.size();
        while (start < end && isBlankButNotLineBreak(piece.at(start)))
            ++start;
        while (end > start && isBlankButNotLineBreak(piece.at(end - 1)))
            --end;
        if (end > start)
            ids.append(piece.mid(start, end - start));
    }
    return ids;
}

// "My Server" gives "remote-my-server-api-key". Expects a trimmed name; blanks left at the ends
// would turn into extra hyphens.
QString OnlineModelSetupView::secretName(const QString& trimmedName)
{
    return QStringLiteral("remote-") + trimmedName.toLower().replace(u' ', u'-') + QStringLiteral("-api-key");
}

void OnlineModelSetupView::save()
{
    // The task runs at once up to its first wait, and dropping the returned object does not stop
    // it.
    performSave();
}

void OnlineModelSetupView::skip()
{
    if (!isSkipEnabled())
        return;
    m_finished = true;
    refreshDerived();
    Q_EMIT done();
}

void OnlineModelSetupView::testConnection()
{
    performConnectionTest();
}

// The key is stored before the record is written because the record carries the reference that
// storing returns. Each failure sets the error message and clears m_saving, so the form can be
// corrected and saved again.
QCoro::Task<> OnlineModelSetupView::performSave()
{
    if (!isSaveEnabled())
        co_return;
    // Save and Skip stay disabled from here until the save ends, so one press adds at most one
    // provider.
    setSaving(true);
    // While the keyring is awaited the main thread keeps running, so fields may be edited or the
    // form closed. The values are therefore copied here, and self becomes null if the form is
    // destroyed.
    const QPointer<OnlineModelSetupView> self(this);
    const Kind kind = m_kind;
    const QString name = m_name.trimmed();
    const QString baseURL = trimmedBaseURL(m_baseURL);
    const QStringList modelIDs = parsedModelIDs(m_modelIDs);
    if (modelIDs.isEmpty()) {
        setErrorMessage(QStringLiteral("Enter at least one model ID."));
        setSaving(false);
        co_return;
    }
    if (!parseUrl(baseURL)) {
        setErrorMessage(QStringLiteral("Enter a valid base URL."));
        setSaving(false);
        co_return;
    }

    std::optional<QString> keyReference;
    const QString key = m_apiKey.trimmed();
    if (!key.isEmpty()) {
        const QString note = QStringLiteral("API key for remote provider ") + name;
        platform::Keyring& keyring = m_keyring;
        auto stored = co_await SetupSecretsStore::storeGlobalSecret(secretName(name), key, note, keyring);
        if (!self)
            co_return;
        if (!stored) {
            setErrorMessage(m_words.secretSaveErrorPrefix + stored.error().description(m_words));
            setSaving(false);
            co_return;
        }
        keyReference = *stored;
    }

    MainAppRemoteProvider provider;
    provider.id = QUuid::createUuid();
    provider.name = name;
    provider.kind = kind;
    provider.baseURL = baseURL;
    provider.modelIDs = modelIDs;
    provider.apiKeyRef = keyReference;
    provider.requestTimeout = 180;
    if (const auto written = provider.writeToMainApp(); !written) {
        setErrorMessage(QStringLiteral("Could not save provider config: ") + written.error().description());
        setSaving(false);
        co_return;
    }
    // The error line stays as it is: the form is leaving.
    m_finished = true;
    m_savedName = name;
    // m_finished is already set when this recomputes the Save state and emits savingChanged; the
    // other way round, both buttons would be enabled again just before done().
    setSaving(false);
    Q_EMIT done();
}

// Tests the fields as they stand and stores nothing in the keyring or the main app. The checks
// that return early come before m_testingConnection is set, so they need not clear it.
QCoro::Task<> OnlineModelSetupView::performConnectionTest()
{
    if (m_testingConnection)
        co_return;
    const Kind kind = m_kind;
    const QString base = trimmedBaseURL(m_baseURL);
    const std::optional<QUrl> parsed = parseUrl(base);
    if (!parsed || (parsed->scheme() != QLatin1String("http") && parsed->scheme() != QLatin1String("https")) ||
        parsed->host().isEmpty()) {
        setConnectionResult(QStringLiteral("Enter a valid base URL."));
        co_return;
    }
    // Local servers are addressed without their version path; online providers' base URLs carry it.
    const QUrl endpoint(base + (kind == Kind::online ? QStringLiteral("/models") : QStringLiteral("/v1/models")));
    const QString key = m_apiKey.trimmed();
    // Over plain http a key is sent only to this machine. Without a key, plain http to another
    // host is allowed.
    if (!key.isEmpty() && endpoint.scheme() == QLatin1String("http") && !isLoopbackHost(endpoint.host())) {
        setConnectionResult(QStringLiteral("Not tested: the key would travel unencrypted. Use an https:// URL."));
        co_return;
    }

    setTestingConnection(true);
    setConnectionResult(QStringLiteral("Asking the server for its models…"));
    const QPointer<OnlineModelSetupView> self(this);
    platform::http::RequestOptions options;
    options.timeout = connectionTestTimeout;
    options.headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")});
    if (!key.isEmpty())
        options.headers.append({QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + key.toUtf8()});
    // A redirect is not followed, so the Authorization header is not carried on to another address
    // than the one checked above; describeAnswer() reports the 3xx status instead.
    const platform::http::Result answer = co_await platform::http::getWithoutRedirects(endpoint, std::move(options));
    if (!self)
        co_return;
    setConnectionResult(describeAnswer(answer, kind));
    setTestingConnection(false);
}

void OnlineModelSetupView::setErrorMessage(const QString& message)
{
    assignObserved(this, m_errorMessage, message, &OnlineModelSetupView::errorMessageChanged);
}

void OnlineModelSetupView::setSaving(bool saving)
{
    if (!assignObserved(this, m_saving, saving, &OnlineModelSetupView::savingChanged))
        return;
    refreshDerived();
}

void OnlineModelSetupView::setTestingConnection(bool testing)
{
    assignObserved(this, m_testingConnection, testing, &OnlineModelSetupView::testingConnectionChanged);
}

void OnlineModelSetupView::setConnectionResult(const QString& result)
{
    if (!assignObserved(this, m_connectionResult, result, &OnlineModelSetupView::connectionResultChanged))
        return;
}

// The setters call this after their own change signal, so a handler of nameChanged, for instance,
// may still read the old saveEnabled; saveEnabledChanged follows if it differs.
void OnlineModelSetupView::refreshDerived()
{
    assignObserved(this, m_apiKeyHelp, derivedApiKeyHelp(), &OnlineModelSetupView::apiKeyHelpChanged);
    assignObserved(this, m_presetKeyHelp, derivedPresetKeyHelp(), &OnlineModelSetupView::presetKeyHelpChanged);
    assignObserved(this, m_saveEnabled, derivedSaveEnabled(), &OnlineModelSetupView::saveEnabledChanged);
}
