// The model-source form's state and logic: defaults, kind and preset changes, the Save rule, the
// save steps and their messages (against a real keyring in a private bus and the real settings
// file), "Test connection" against the loopback server, and a marker key that must surface nowhere
// but where it belongs. CTest fails this program if the marker ever reaches its output.

#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "LogCapture.h"
#include "MainAppRemoteProvider.h"
#include "OnlineModelSetupView.h"
#include "SetupSecretsStore.h"
#include "TestHttpServer.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using Kind = MainAppRemoteProvider::Kind;
using platform::KeychainStatus;
using testsupport::Route;
using testsupport::TestHttpServer;

namespace {

// Asks the secret service directly instead of the form's keyring class, so a count proves what was
// really stored. An item counts if both its service and its account match. A failed search returns
// a null list, whose length is 0, so the result is then 0 as well.
int secretItemCount(const QString& account)
{
    // The braces zero the whole schema. libsecret reads the attribute table up to the first entry
    // without a name, so the zeroed third entry is what ends it after the two set here.
    SecretSchema schema{};
    schema.name = "com.talvecor.Orvanta.Secret";
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    GError* error = nullptr;
    const QByteArray accountBytes = account.toUtf8();
    // SECRET_SEARCH_ALL matters: without it libsecret returns just the first match and a duplicate
    // item could never show up as a count of 2. The last nullptr ends the variable argument list,
    // and accountBytes is a named variable so that its pointer stays valid during the call.
    GList* found = secret_password_search_sync(&schema, SECRET_SEARCH_ALL, nullptr, &error, "service",
                                               "com.talvecor.Orvanta", "account", accountBytes.constData(), nullptr);
    const int count = static_cast<int>(g_list_length(found));
    // The caller owns both the list and a reference to each item in it, so this call releases the
    // two together. It accepts a null list, as g_clear_error accepts an error that was never set.
    g_list_free_full(found, g_object_unref);
    g_clear_error(&error);
    return count;
}

// Reads the provider list back through a QSettings object of its own, so tests see the stored
// state and not the form's. A missing key gives empty bytes, which parse to a null document and
// then to an empty array, so "nothing stored" reads as size 0.
QJsonArray storedProviders()
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("talvecor.com"),
                       QStringLiteral("orvanta"));
    return QJsonDocument::fromJson(settings.value(MainAppRemoteProvider::preferencesKey()).toByteArray()).array();
}

// Returns the entries of the secrets index file. A missing file gives an empty array, so tests
// that need to know whether the file exists ask QFile::exists instead.
QJsonArray indexEntries()
{
    QFile file(SetupSecretsStore::indexURL());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).array();
}

// Steps of a user at the form: "kind:2", "preset:dashscope", "name:My Box", "url:…", "models:…", "key:…".
void perform(OnlineModelSetupView& form, const QStringList& steps)
{
    // The steps run strictly in the given order, and the order matters: a name typed before a
    // preset is replaced by it, while model IDs typed before it stay.
    for (const QString& step : steps) {
        const qsizetype colon = step.indexOf(u':');
        const QString what = step.left(colon);
        const QString value = step.mid(colon + 1);
        if (what == QLatin1String("kind"))
            form.setKindIndex(value.toInt());
        else if (what == QLatin1String("preset"))
            form.setPresetID(value);
        else if (what == QLatin1String("name"))
            form.setName(value);
        else if (what == QLatin1String("url"))
            form.setBaseURL(value);
        else if (what == QLatin1String("models"))
            form.setModelIDs(value);
        else if (what == QLatin1String("key"))
            form.setApiKey(value);
        else
            qFatal("unknown step");
    }
}

// A keyring that answers from a script after a short wait, so a test can act while a save runs.
class ScriptedKeyring final : public platform::Keyring
{
public:
    // Taken from the front, one for each call. Once the list is empty a default KeychainStatus is
    // returned, which the form takes as success; failureMessages uses an empty list for that.
    QList<KeychainStatus> answers;
    // Counts update and add together, so a value of 1 after a save means that just one of the two
    // was called.
    int calls = 0;

    QCoro::Task<KeychainStatus> update(QString, QString, QByteArray, bool) override
    {
        co_return co_await answer();
    }
    QCoro::Task<KeychainStatus> add(QString, QString, QString, QByteArray, bool) override
    {
        co_return co_await answer();
    }

private:
    // Both overrides end here, so the script does not depend on which of them the form calls, and
    // their arguments are ignored.
    QCoro::Task<KeychainStatus> answer()
    {
        // Counted before the wait: a QCoro task runs at once up to its first suspension, so the
        // call is on record even while its answer is still pending.
        ++calls;
        // The suspension hands control back to the event loop. This is what lets form.save()
        // return with the save still running, so that onePressWhileSavingAddsOneProvider can press
        // again in the meantime.
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
        co_return answers.isEmpty() ? KeychainStatus{} : answers.takeFirst();
    }
};

} // namespace

using testsupport::LogCapture;

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. The tests share the settings file, the index and the keyring of the
// environment they run in, so that environment must be a private one.
class TestOnlineModelSetupView : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and again before each data row, so the provider list and the
    // index start out absent. The keyring is not emptied: items from earlier tests remain. Tests
    // that count items must therefore use a provider name of their own, since the account is
    // derived from it.
    void init()
    {
        // Deletes the whole directory around the settings file, not just the file. Running this
        // program with a normal home directory would remove the user's real settings.
        QDir(QFileInfo(MainAppRemoteProvider::preferencesLocation()).absolutePath()).removeRecursively();
        QFile::remove(SetupSecretsStore::indexURL());
    }

    void freshForm()
    {
        // Name and base URL come filled in for the first kind, but the model IDs are empty, which
        // is why Save is off while Skip is available.
        OnlineModelSetupView form;
        QCOMPARE(form.kind(), Kind::lmStudio);
        QCOMPARE(form.kindIndex(), 0);
        QCOMPARE(form.name(), QStringLiteral("LM Studio"));
        QCOMPARE(form.baseURL(), QStringLiteral("http://localhost:1234"));
        QCOMPARE(form.modelIDs(), QString());
        QCOMPARE(form.apiKey(), QString());
        QCOMPARE(form.presetID(), QString());
        QCOMPARE(form.errorMessage(), QString());
        QCOMPARE(form.connectionResult(), QString());
        QVERIFY(!form.isSaveEnabled());
        QVERIFY(form.isSkipEnabled());
        QVERIFY(!form.showsPresetPicker());
        QCOMPARE(form.kindSegments(), (QStringList{QStringLiteral("LM Studio"), QStringLiteral("Ollama"),
                                                   QStringLiteral("Online")}));
        // The first choice is Custom with an empty id, the same value as the form's initial
        // presetID, so a new form already stands on Custom.
        const QVariantList choices = form.presetChoices();
        QCOMPARE(choices.size(), 4);
        QCOMPARE(choices.first().toMap().value(QStringLiteral("name")).toString(), QStringLiteral("Custom"));
        QCOMPARE(choices.first().toMap().value(QStringLiteral("id")).toString(), QString());
        QCOMPARE(choices.at(2).toMap().value(QStringLiteral("id")).toString(), QStringLiteral("dashscope"));
        QCOMPARE(choices.at(2).toMap().value(QStringLiteral("name")).toString(), QStringLiteral("Qwen (Alibaba DashScope)"));
    }

    // Each row replays its steps on a new form and names the field values expected at the end.
    // Taken together, the rows say which text a change of kind or preset may replace and which
    // text belongs to the user.
    void kindAndPresetChanges_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("baseURL");
        QTest::addColumn<QString>("modelIDs");
        QTest::addColumn<QString>("presetID");

        const QString lm = QStringLiteral("http://localhost:1234");
        const QString ollama = QStringLiteral("http://localhost:11434");
        const QString online = QStringLiteral("Online (OpenAI-compatible)");
        const QString dashscope = QStringLiteral("https://dashscope-intl.aliyuncs.com/compatible-mode/v1");
        const QString openrouter = QStringLiteral("https://openrouter.ai/api/v1");
        const QString qwenModels = QStringLiteral("qwen-max, qwen-plus, qwen-turbo");

        QTest::addRow("to Ollama, untouched") << QStringList{"kind:1"} << "Ollama" << ollama << "" << "";
        // A kind change replaces a field that is empty or still holds text the form supplied. "My
        // Box" and port 9999 match no such text and stay, whereas the untouched row above gets
        // Ollama's name and port 11434.
        QTest::addRow("to Ollama, typed name and port")
            << QStringList{"name:My Box", "url:http://localhost:9999", "kind:1"} << "My Box"
            << "http://localhost:9999" << "" << "";
        QTest::addRow("Ollama and back") << QStringList{"kind:1", "kind:0"} << "LM Studio" << lm << "" << "";
        QTest::addRow("an empty name gets the kind's") << QStringList{"name:", "kind:1"} << "Ollama" << ollama << "" << "";
        // Online has no default URL. The local default is therefore replaced by an empty string,
        // and the user must type a URL or choose a preset before saving.
        QTest::addRow("to Online") << QStringList{"kind:1", "kind:2"} << online << "" << "" << "";
        QTest::addRow("to Online keeps a typed URL")
            << QStringList{"url:http://gpu-box:8000", "kind:2"} << online << "http://gpu-box:8000" << "" << "";
        QTest::addRow("dashscope, empty model IDs")
            << QStringList{"kind:2", "preset:dashscope"} << "Qwen (Alibaba DashScope)" << dashscope << qwenModels
            << "dashscope";
        // A preset fills the model IDs only while that field is empty. The first preset filled it,
        // so the second one changes name and URL but leaves the first one's model IDs in place.
        QTest::addRow("openrouter after dashscope")
            << QStringList{"kind:2", "preset:dashscope", "preset:openrouter"} << "OpenRouter" << openrouter
            << qwenModels << "openrouter";
        // Choosing Custom resets just the preset id. Name, URL and model IDs keep what the preset
        // wrote, so the user can edit from there.
        QTest::addRow("Custom after a preset")
            << QStringList{"kind:2", "preset:dashscope", "preset:"} << "Qwen (Alibaba DashScope)" << dashscope
            << qwenModels << "";
        QTest::addRow("a preset over typed model IDs and name")
            << QStringList{"models:mine", "name:Mine", "kind:2", "preset:openrouter"} << "OpenRouter" << openrouter
            << "mine" << "openrouter";
        // Moving to a local kind replaces the preset's name and URL, but the model IDs and even
        // the preset id survive. The id is cleared on entering Online again, as the next row
        // shows.
        QTest::addRow("preset, then LM Studio")
            << QStringList{"kind:2", "preset:moonshot", "kind:0"} << "LM Studio" << lm
            << "kimi-k3, kimi-k2.7-code, kimi-k2.7-code-highspeed, kimi-k2.6" << "moonshot";
        QTest::addRow("preset, then Online again clears it")
            << QStringList{"kind:2", "preset:moonshot", "kind:1", "kind:2"} << online << ""
            << "kimi-k3, kimi-k2.7-code, kimi-k2.7-code-highspeed, kimi-k2.6" << "";
        QTest::addRow("a typed online URL survives LM Studio")
            << QStringList{"kind:2", "url:https://llm.example/v1", "kind:0"} << "LM Studio"
            << "https://llm.example/v1" << "" << "";
        // The comparison with preset URLs is exact. The extra slash makes this URL count as typed
        // by the user, so the move to Ollama does not replace it with port 11434.
        QTest::addRow("a preset URL with a slash is no preset URL")
            << QStringList{"kind:2", "url:https://openrouter.ai/api/v1/", "kind:1"} << "Ollama"
            << "https://openrouter.ai/api/v1/" << "" << "";
        // The id itself is still taken over, so presetID becomes "nope"; it is name, URL and model
        // IDs that stay as they were.
        QTest::addRow("an unknown preset id changes nothing")
            << QStringList{"kind:2", "preset:nope"} << online << "" << "" << "nope";
        // Valid segments are 0 to 2. Index 3 leaves the form on LM Studio with its defaults.
        QTest::addRow("a segment out of range changes nothing") << QStringList{"kind:3"} << "LM Studio" << lm << "" << "";
    }

    void kindAndPresetChanges()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, name);
        QFETCH(QString, baseURL);
        QFETCH(QString, modelIDs);
        QFETCH(QString, presetID);
        OnlineModelSetupView form;
        perform(form, steps);
        QCOMPARE(form.name(), name);
        QCOMPARE(form.baseURL(), baseURL);
        QCOMPARE(form.modelIDs(), modelIDs);
        QCOMPARE(form.presetID(), presetID);
        // Holds for each row: no change of kind or preset may put anything into the key field.
        QCOMPARE(form.apiKey(), QString());
    }

    // Follows the signal counts through one sequence of edits. The counts add up over the test, so
    // inserting a step changes the numbers expected further down.
    void notifiesOnlyRealChanges()
    {
        OnlineModelSetupView form;
        QSignalSpy name(&form, &OnlineModelSetupView::nameChanged);
        QSignalSpy kind(&form, &OnlineModelSetupView::kindChanged);
        QSignalSpy help(&form, &OnlineModelSetupView::apiKeyHelpChanged);
        QSignalSpy enabled(&form, &OnlineModelSetupView::saveEnabledChanged);
        // Both calls set the value the form already has, so neither may send a signal.
        form.setName(QStringLiteral("LM Studio"));
        form.setKindIndex(0);
        // The first edit turns the Save rule from false to true and is reported. The second leaves
        // it true, so the count stays at 1 although the text changed.
        form.setModelIDs(QStringLiteral("a"));
        form.setModelIDs(QStringLiteral("ab"));
        QCOMPARE(name.size(), 0);
        QCOMPARE(kind.size(), 0);
        QCOMPARE(enabled.size(), 1);
        form.setKindIndex(1); // the help text of both local kinds is the same
        QCOMPARE(kind.size(), 1);
        QCOMPARE(help.size(), 0);
        // Two things flip here: Online has its own help text, and it demands a key. The key is
        // empty, so Save goes off and its signal count rises from 1 to 2.
        form.setKindIndex(2);
        QCOMPARE(help.size(), 1);
        QCOMPARE(enabled.size(), 2);
    }

    // Save needs a non-empty name, base URL and model ID text, and for Online a non-empty key too.
    // The rule looks at the raw text, so a single space is enough. Stricter checks wait until
    // performSave, which reports them as messages.
    void saveRule_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("enabled");
        QTest::addRow("fresh") << QStringList{} << false;
        QTest::addRow("model IDs") << QStringList{"models:m"} << true;
        QTest::addRow("model IDs of a space") << QStringList{"models: "} << true;
        QTest::addRow("a name of spaces") << QStringList{"models:m", "name:   "} << true;
        QTest::addRow("no name") << QStringList{"models:m", "name:"} << false;
        QTest::addRow("no base URL") << QStringList{"models:m", "url:"} << false;
        QTest::addRow("Ollama") << QStringList{"kind:1", "models:m"} << true;
        QTest::addRow("online without key") << QStringList{"kind:2", "url:https://h/v1", "models:m"} << false;
        QTest::addRow("online with key") << QStringList{"kind:2", "url:https://h/v1", "models:m", "key:k"} << true;
        QTest::addRow("online with a key of a space") << QStringList{"kind:2", "url:https://h/v1", "models:m", "key: "}
                                                      << true;
        // The preset supplies name, URL and model IDs, so the key is the one field left that holds
        // Save back; the next row adds it.
        QTest::addRow("a preset fills all but the key") << QStringList{"kind:2", "preset:moonshot"} << false;
        QTest::addRow("a preset and a key") << QStringList{"kind:2", "preset:moonshot", "key:k"} << true;
    }

    void saveRule()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, enabled);
        OnlineModelSetupView form;
        perform(form, steps);
        QCOMPARE(form.isSaveEnabled(), enabled);
    }

    // Each row fixes the platform wording through the macOS column, so both variants are tested
    // wherever the program runs.
    void texts_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("macOS");
        QTest::addColumn<QString>("baseURLPlaceholder");
        QTest::addColumn<QString>("apiKeyPlaceholder");
        QTest::addColumn<QString>("apiKeyHelp");
        QTest::addColumn<QString>("presetKeyHelp");

        const QString local = QStringLiteral("Most local servers need no key. If yours requires authentication, the key "
                                             "is stored in the macOS Keychain and Orvanta will use it automatically.");
        // The Linux text is derived from the macOS one by swapping the phrase for the key's
        // storage place. The two wordings may therefore differ in that phrase and nowhere else.
        const QString localLinux = QString(local).replace(QStringLiteral("the macOS Keychain"),
                                                          QStringLiteral("your system keyring"));
        const QString custom = QStringLiteral("For online providers, paste your API key here. It is stored in the macOS "
                                              "Keychain and used automatically.");
        const QString moonshot = QStringLiteral("API key from platform.moonshot.ai — add it in Orvanta Settings → "
                                                "Secrets after launch.");
        QTest::addRow("LM Studio, macOS")
            << QStringList{} << true << "http://localhost:1234"
            << "API key (optional — only if LM Studio server requires auth)" << local << "";
        QTest::addRow("LM Studio, Linux") << QStringList{} << false << "http://localhost:1234"
                                          << "API key (optional — only if LM Studio server requires auth)"
                                          << localLinux << "";
        QTest::addRow("Ollama, macOS") << QStringList{"kind:1"} << true << "http://localhost:11434"
                                       << "API key (optional — only if Ollama server requires auth)" << local << "";
        QTest::addRow("Online custom, macOS") << QStringList{"kind:2"} << true << "https://api.example.com/v1"
                                              << "API key" << custom << "";
        QTest::addRow("Online custom, Linux")
            << QStringList{"kind:2"} << false << "https://api.example.com/v1" << "API key"
            << QString(custom).replace(QStringLiteral("the macOS Keychain"), QStringLiteral("your system keyring")) << "";
        // With a preset chosen, apiKeyHelp is the preset's own help followed by a sentence on
        // where the key is stored, while presetKeyHelp is the first part alone. The base URL
        // placeholder stays the general Online example.
        QTest::addRow("Online moonshot, macOS")
            << QStringList{"kind:2", "preset:moonshot"} << true << "https://api.example.com/v1" << "API key"
            << moonshot + QStringLiteral(" The key is stored in the macOS Keychain.") << moonshot;
        QTest::addRow("Online moonshot, Linux")
            << QStringList{"kind:2", "preset:moonshot"} << false << "https://api.example.com/v1" << "API key"
            << moonshot + QStringLiteral(" The key is stored in your system keyring.") << moonshot;
        // The preset id survives the move to a local kind, so the help texts must look at the kind
        // first. Otherwise Ollama would show the advice for an online provider.
        QTest::addRow("preset left for a local kind")
            << QStringList{"kind:2", "preset:moonshot", "kind:1"} << true << "http://localhost:11434"
            << "API key (optional — only if Ollama server requires auth)" << local << "";
    }

    void texts()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, macOS);
        // The empty first argument means no completion callback. The system keyring is passed only
        // because the constructor takes one before the platform words; this test never saves.
        OnlineModelSetupView form({}, platform::Keyring::system(),
                                  macOS ? platform::PlatformWords::macOS() : platform::PlatformWords::linuxDesktop());
        perform(form, steps);
        QTEST(form.baseURLPlaceholder(), "baseURLPlaceholder");
        QTEST(form.apiKeyPlaceholder(), "apiKeyPlaceholder");
        QTEST(form.apiKeyHelp(), "apiKeyHelp");
        QTEST(form.presetKeyHelp(), "presetKeyHelp");
    }

    void modelIDParsing_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("ids");
        // Splitting at commas gives " a ", a piece of space and tab, " b", an empty piece and " c
        // ". Trimming empties the second piece, empty pieces are dropped, and a, b, c remain.
        QTest::addRow("blank and empty pieces") << " a , \t, b,, c " << QStringList{"a", "b", "c"};
        QTest::addRow("order and duplicates kept") << "b,a,b" << QStringList{"b", "a", "b"};
        QTest::addRow("only separators") << " , ,\t," << QStringList{};
        // Trimming removes spaces, tabs and, as the next row shows, other Unicode spaces, but not
        // line breaks. Replacing it with QString::trimmed() would turn "a\n" into "a" and fail
        // this row.
        QTest::addRow("line breaks stay") << "a\n, b" << QStringList{"a\n", "b"};
        QTest::addRow("no-break space trimmed") << QString::fromUtf8("\u00a0x\u2003") << QStringList{"x"};
        QTest::addRow("inner spaces stay") << "my model , x" << QStringList{"my model", "x"};
        QTest::addRow("slashes in ids") << "qwen/qwen3-235b-a22b, moonshotai/kimi-k2"
                                        << QStringList{"qwen/qwen3-235b-a22b", "moonshotai/kimi-k2"};
    }

    void modelIDParsing()
    {
        QFETCH(QString, typed);
        QTEST(OnlineModelSetupView::parsedModelIDs(typed), "ids");
    }

    // Gives the form in which a typed base URL is saved. Unlike the model IDs, line breaks around
    // the text are removed here too.
    void baseURLTrimming_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("saved");
        QTest::addRow("one trailing slash") << "http://localhost:1234/" << "http://localhost:1234";
        QTest::addRow("several trailing slashes") << "https://h/v1///" << "https://h/v1";
        QTest::addRow("surrounding spaces") << "  https://h/v1 \n" << "https://h/v1";
        QTest::addRow("spaces then slashes") << " https://h/v1/ " << "https://h/v1";
        // Slashes are stripped from both ends, not just the right one. A text of nothing but
        // slashes thus becomes empty, which performSave rejects as no valid base URL.
        QTest::addRow("leading slashes") << "//h/v1" << "h/v1";
        QTest::addRow("inner slashes stay") << "https://h//a/v1" << "https://h//a/v1";
        QTest::addRow("only slashes") << " /// " << "";
    }

    void baseURLTrimming()
    {
        QFETCH(QString, typed);
        QTEST(OnlineModelSetupView::trimmedBaseURL(typed), "saved");
    }

    // The secret's name is the provider name in lower case with each space turned into a dash, set
    // between "remote-" and "-api-key". Other characters such as tabs and parentheses stay. Two
    // spaces give two dashes, and an empty name leaves "remote--api-key". Changing this rule would
    // make new saves use other names than the secrets already stored.
    void secretNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("secret");
        QTest::addRow("LM Studio") << "LM Studio" << "remote-lm-studio-api-key";
        QTest::addRow("empty") << "" << "remote--api-key";
        QTest::addRow("preset name") << "Qwen (Alibaba DashScope)" << "remote-qwen-(alibaba-dashscope)-api-key";
        QTest::addRow("tab stays") << "a\tb" << "remote-a\tb-api-key";
        QTest::addRow("two spaces") << "a  b" << "remote-a--b-api-key";
    }

    void secretNames()
    {
        QFETCH(QString, name);
        QTEST(OnlineModelSetupView::secretName(name), "secret");
    }

    void savesALocalServerWithoutKey()
    {
        int done = 0;
        OnlineModelSetupView form([&done] { ++done; });
        perform(form, {"kind:1", "url:  http://localhost:11434// ", "models: a , ,b,, c "});
        // performSave is the awaitable form of the save, and waitFor runs the event loop until it
        // ends. The checks below can therefore read the stored result directly.
        QCoro::waitFor(form.performSave());
        QCOMPARE(done, 1);
        QCOMPARE(form.errorMessage(), QString());
        const QJsonArray providers = storedProviders();
        QCOMPARE(providers.size(), 1);
        const QJsonObject provider = providers.first().toObject();
        QCOMPARE(provider.value(QStringLiteral("name")).toString(), QStringLiteral("Ollama"));
        QCOMPARE(provider.value(QStringLiteral("kind")).toString(), QStringLiteral("Ollama"));
        QCOMPARE(provider.value(QStringLiteral("baseURL")).toString(), QStringLiteral("http://localhost:11434"));
        QCOMPARE(provider.value(QStringLiteral("modelIDs")).toArray(), QJsonArray({"a", "b", "c"}));
        QCOMPARE(provider.value(QStringLiteral("modelDescriptions")).toObject(), QJsonObject());
        QCOMPARE(provider.value(QStringLiteral("requestTimeout")).toDouble(), 180.0);
        // Without a key the save must leave no trace of one: no reference in the provider entry,
        // no keyring item and no index file.
        QVERIFY(!provider.contains(QStringLiteral("apiKeyRef")));
        QCOMPARE(secretItemCount(QStringLiteral("secret.global.remote-ollama-api-key")), 0);
        QVERIFY(!QFile::exists(SetupSecretsStore::indexURL()));
        // A finished form does nothing more.
        form.save();
        form.skip();
        QCOMPARE(done, 1);
        QCOMPARE(storedProviders().size(), 1);
    }

    // A provider entry gets a fresh id on each save, while its secret is addressed by name alone.
    // Two visits with the same preset therefore give two providers that share one keyring item and
    // one index entry.
    void savesTheSameSettingsOnTwoVisits()
    {
        for (int visit = 0; visit < 2; ++visit) {
            OnlineModelSetupView form;
            // The key differs per visit, key-0 and then key-1, so the second save has to deal with
            // an item that already exists under the same account.
            perform(form, {"kind:2", "preset:dashscope", QStringLiteral("key:  key-%1 ").arg(visit)});
            QSignalSpy done(&form, &OnlineModelSetupView::done);
            QCoro::waitFor(form.performSave());
            QCOMPARE(done.size(), 1);
        }
        const QJsonArray providers = storedProviders();
        QCOMPARE(providers.size(), 2);
        for (const QJsonValue& provider : providers) {
            QCOMPARE(provider[QStringLiteral("name")].toString(), QStringLiteral("Qwen (Alibaba DashScope)"));
            QCOMPARE(provider[QStringLiteral("kind")].toString(), QStringLiteral("Online (OpenAI-compatible)"));
            QCOMPARE(provider[QStringLiteral("apiKeyRef")].toString(),
                     QStringLiteral("secret://remote-qwen-(alibaba-dashscope)-api-key"));
        }
        QVERIFY(providers.at(0)[QStringLiteral("id")] != providers.at(1)[QStringLiteral("id")]);
        QCOMPARE(secretItemCount(QStringLiteral("secret.global.remote-qwen-(alibaba-dashscope)-api-key")), 1);
        const QJsonArray entries = indexEntries();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first()[QStringLiteral("note")].toString(),
                 QStringLiteral("API key for remote provider Qwen (Alibaba DashScope)"));
    }

    // Three spaces pass the Save rule, which reads raw text, but the name is trimmed before it is
    // stored. The secret's name is built from the trimmed name too: from the raw one it would be
    // "remote-----api-key" instead of "remote--api-key".
    void aNameOfSpacesIsSavedEmpty()
    {
        OnlineModelSetupView form;
        perform(form, {"kind:2", "name:   ", "url:https://h/v1", "models:m", "key:k"});
        QCoro::waitFor(form.performSave());
        QCOMPARE(form.errorMessage(), QString());
        const QJsonObject provider = storedProviders().first().toObject();
        QCOMPARE(provider.value(QStringLiteral("name")).toString(), QString());
        QCOMPARE(provider.value(QStringLiteral("apiKeyRef")).toString(), QStringLiteral("secret://remote--api-key"));
        QCOMPARE(secretItemCount(QStringLiteral("secret.global.remote--api-key")), 1);
    }

    void failureMessages_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<KeychainStatus>>("keyring");
        QTest::addColumn<bool>("storedText"); // the provider list is stored as text, not bytes
        QTest::addColumn<bool>("macOS");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("keyringCalls");

        // No scripted answers, so a keyring call, if one comes, gets the default status and
        // succeeds.
        const QList<KeychainStatus> fine;
        // Both fields are bad here and just the model ID message appears, so the model IDs are
        // checked before the URL and the first failure ends the save.
        QTest::addRow("no model ID and a bad URL")
            << QStringList{"models: , ,", "url:http://[::1"} << fine << false << false
            << "Enter at least one model ID." << 0;
        QTest::addRow("a bad URL") << QStringList{"models:m", "url:http://[::1"} << fine << false << false
                                   << "Enter a valid base URL." << 0;
        QTest::addRow("a URL of slashes") << QStringList{"models:m", "url: /// "} << fine << false << false
                                          << "Enter a valid base URL." << 0;
        QTest::addRow("keyring locked, Linux")
            << QStringList{"models:m", "key:k"}
            << QList<KeychainStatus>{{-25308, QStringLiteral("The keyring is locked.")}} << false << false
            << "Could not save API key to the keyring: Keyring error -25308: The keyring is locked." << 1;
        // The same status as in the row above. The platform words change both the storage place
        // and the error's prefix; the detail text from the keyring is passed through unchanged.
        QTest::addRow("keyring locked, macOS")
            << QStringList{"models:m", "key:k"}
            << QList<KeychainStatus>{{-25308, QStringLiteral("The keyring is locked.")}} << false << true
            << "Could not save API key to Keychain: Keychain error -25308: The keyring is locked." << 1;
        // One keyring call together with a provider error shows the order of the save: the key is
        // stored first and the provider list is written after it. A failure in the second step
        // thus comes when the keyring has already accepted the key.
        QTest::addRow("provider list unusable, after the key")
            << QStringList{"models:m", "key:k"} << fine << true << false
            << "Could not save provider config: The stored provider list is not a byte value; it was left unchanged."
            << 1;
    }

    void failureMessages()
    {
        QFETCH(QStringList, steps);
        QFETCH(QList<KeychainStatus>, keyring);
        QFETCH(bool, storedText);
        QFETCH(bool, macOS);
        QFETCH(QString, message);
        QFETCH(int, keyringCalls);
        // Writes the list as a string where the app expects bytes. The inner scope matters:
        // QSettings writes pending changes when it is destroyed, so the value is in the file
        // before the form saves.
        if (storedText) {
            QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("talvecor.com"),
                               QStringLiteral("orvanta"));
            settings.setValue(MainAppRemoteProvider::preferencesKey(), QStringLiteral("[]"));
        }
        // Declared before the form so that it is destroyed after it; the form works with this very
        // object, as the call count read below shows.
        ScriptedKeyring scripted;
        scripted.answers = keyring;
        OnlineModelSetupView form({}, scripted,
                                  macOS ? platform::PlatformWords::macOS() : platform::PlatformWords::linuxDesktop());
        perform(form, steps);
        QSignalSpy done(&form, &OnlineModelSetupView::done);
        QCoro::waitFor(form.performSave());
        QCOMPARE(form.errorMessage(), message);
        QCOMPARE(done.size(), 0);
        QVERIFY(!form.isSaving());
        QVERIFY(form.isSaveEnabled()); // the user may correct and try again
        QCOMPARE(scripted.calls, keyringCalls);
        // Also holds for the row with stored text, because "[]" parses to an empty list; an entry
        // added despite the error would show up here.
        QCOMPARE(storedProviders().size(), 0);
    }

    // A message is not cleared by a later save that succeeds. The lone comma passes the Save rule
    // but yields no model ID, which produces the message; the second save then finishes the form
    // and the old text is still there.
    void aSuccessfulSaveKeepsTheMessage()
    {
        OnlineModelSetupView form;
        perform(form, {"models:,"});
        QCoro::waitFor(form.performSave());
        QCOMPARE(form.errorMessage(), QStringLiteral("Enter at least one model ID."));
        QSignalSpy done(&form, &OnlineModelSetupView::done);
        perform(form, {"models:m"});
        QCoro::waitFor(form.performSave());
        QCOMPARE(done.size(), 1);
        QCOMPARE(form.errorMessage(), QStringLiteral("Enter at least one model ID."));
    }

    void onePressWhileSavingAddsOneProvider()
    {
        ScriptedKeyring scripted;
        OnlineModelSetupView form({}, scripted, platform::PlatformWords::current());
        perform(form, {"models:m", "key:k"});
        QSignalSpy done(&form, &OnlineModelSetupView::done);
        QSignalSpy saving(&form, &OnlineModelSetupView::savingChanged);
        // Returns as soon as the scripted keyring starts its wait, so the checks below see the
        // form in the middle of a save. With a keyring that answers at once they could come too
        // late.
        form.save();
        QVERIFY(form.isSaving());
        QVERIFY(!form.isSaveEnabled());
        QVERIFY(!form.isSkipEnabled());
        form.save();
        form.skip();
        // Runs the event loop until the save ends. The second save() and the skip() were ignored:
        // done comes once, savingChanged twice (on and off), and there is one keyring call and one
        // provider.
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(saving.size(), 2);
        QCOMPARE(scripted.calls, 1);
        QCOMPARE(storedProviders().size(), 1);
    }

    void skipEndsTheFormAtOnce()
    {
        OnlineModelSetupView form;
        QSignalSpy done(&form, &OnlineModelSetupView::done);
        // No event loop runs between this call and the check, so skip() has to send done before it
        // returns.
        form.skip();
        QCOMPARE(done.size(), 1);
        QCOMPARE(storedProviders().size(), 0);
    }

    // The route column shows how the request path is built. Local kinds add /v1/models to the base
    // URL, while Online adds just /models, so its base URL must contain /v1 itself. The first row
    // also shows that a slash at the end is not doubled.
    void connectionTest_data()
    {
        QTest::addColumn<QStringList>("steps"); // "url:" is relative to the server
        QTest::addColumn<QString>("route");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QByteArray>("authorization");

        const QByteArray three = R"({"object":"list","data":[{"id":"a"},{"id":"b"},{"id":"c"}]})";
        const QByteArray one = R"({"data":[{"id":"qwen-max","object":"model"}]})";
        const QByteArray html = "<!doctype html><html><body>Welcome</body></html>";
        QTest::addRow("LM Studio lists three") << QStringList{"url:/"} << "/v1/models" << 200 << three
                                               << "Connected — the server lists 3 models." << QByteArray();
        // A local kind sends a key if one was typed, and the key is trimmed first: " k1 " becomes
        // "Bearer k1". Without a key the header stays empty.
        QTest::addRow("Ollama with a key") << QStringList{"kind:1", "url:", "key: k1 "} << "/v1/models" << 200 << one
                                           << "Connected — the server lists 1 model." << QByteArray("Bearer k1");
        QTest::addRow("online lists one") << QStringList{"kind:2", "url:/v1", "key:k2"} << "/v1/models" << 200 << one
                                          << "Connected — the server lists 1 model." << QByteArray("Bearer k2");
        QTest::addRow("an empty list") << QStringList{"url:"} << "/v1/models" << 200 << QByteArray(R"({"data":[]})")
                                       << "Connected — the server lists no models." << QByteArray();
        QTest::addRow("key refused") << QStringList{"kind:2", "url:/v1", "key:bad"} << "/v1/models" << 401
                                     << QByteArray(R"({"error":"invalid key"})")
                                     << "The server did not accept the API key (HTTP 401)." << QByteArray("Bearer bad");
        // With no /v1 in the base URL, Online asks for /models and gets a web page with status
        // 200. The status alone is thus no proof of success, and the hint names /v1 for Online but
        // server and port for local kinds.
        QTest::addRow("an HTML page, online")
            << QStringList{"kind:2", "url:", "key:k"} << "/models" << 200 << html
            << "The answer is not a model list — does the base URL end in “/v1”?" << QByteArray("Bearer k");
        QTest::addRow("an HTML page, local")
            << QStringList{"url:"} << "/v1/models" << 200 << html
            << "The answer is not a model list — is this the right server and port?" << QByteArray();
        // The single route lies elsewhere on purpose, so the request for /models finds nothing and
        // the server answers 404.
        QTest::addRow("no list here, online") << QStringList{"kind:2", "url:", "key:k"} << "/elsewhere" << 200 << one
                                              << "The server has no model list here (HTTP 404) — does the base URL "
                                                 "end in “/v1”?"
                                              << QByteArray("Bearer k");
        QTest::addRow("server error") << QStringList{"url:"} << "/v1/models" << 500 << QByteArray("oops")
                                      << "The server answered HTTP 500." << QByteArray();
    }

    void connectionTest()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, route);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, result);
        QFETCH(QByteArray, authorization);
        TestHttpServer server;
        Route answer;
        answer.status = status;
        answer.body = body;
        server.setRoute(route, answer);
        OnlineModelSetupView form;
        for (QString& step : steps) {
            if (step.startsWith(QLatin1String("url:")))
                step = QStringLiteral("url:http://127.0.0.1:%1").arg(server.port()) + step.mid(4);
        }
        perform(form, steps);
        QSignalSpy testing(&form, &OnlineModelSetupView::testingConnectionChanged);
        QCoro::waitFor(form.performConnectionTest());
        QCOMPARE(form.connectionResult(), result);
        // Once when the test starts and once when it ends, which also has to happen when the
        // server answers with an error.
        QCOMPARE(testing.size(), 2);
        QVERIFY(!form.isTestingConnection());
        const auto requests = server.requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().authorization, authorization);
    }

    // One form and one server serve the first three cases, and the request count must stay at 1
    // after the first. That shows the later URLs were refused before anything was sent.
    void connectionTestRefusals()
    {
        TestHttpServer server;
        Route redirect;
        // The target is on this same server, so following the redirect would show up as a second
        // request.
        redirect.redirectTo = server.url(QStringLiteral("/v1/models")).toString();
        server.setRoute(QStringLiteral("/api/v1/models"), redirect);
        OnlineModelSetupView form;
        perform(form, {"kind:1", QStringLiteral("url:http://127.0.0.1:%1/api").arg(server.port()), "key:k"});
        QCoro::waitFor(form.performConnectionTest());
        QCOMPARE(form.connectionResult(),
                 QStringLiteral("The server answered with a redirect (HTTP 302) — check the base URL."));
        QCOMPARE(server.requests().size(), 1); // not followed

        // Plain http to a host outside the loopback range never carries the key. (0.0.0.0 would
        // still reach this machine if it were asked.)
        form.setBaseURL(QStringLiteral("http://0.0.0.0:%1").arg(server.port()));
        QCoro::waitFor(form.performConnectionTest());
        QCOMPARE(form.connectionResult(),
                 QStringLiteral("Not tested: the key would travel unencrypted. Use an https:// URL."));
        QCOMPARE(server.requests().size(), 1);

        // This host is in the loopback range, so the rule about unencrypted keys does not apply;
        // it is the ftp scheme that is refused.
        form.setBaseURL(QStringLiteral("ftp://127.0.0.1"));
        QCoro::waitFor(form.performConnectionTest());
        QCOMPARE(form.connectionResult(), QStringLiteral("Enter a valid base URL."));

        quint16 closedPort = 0;
        {
            // Starting a server and destroying it at the end of the scope yields a port number
            // that was just free, where a connection should be refused.
            TestHttpServer gone;
            closedPort = gone.port();
        }
        form.setApiKey(QString());
        form.setBaseURL(QStringLiteral("http://127.0.0.1:%1").arg(closedPort));
        QCoro::waitFor(form.performConnectionTest());
        // Compares only the beginning, because the detail in the parentheses is left open.
        QVERIFY2(form.connectionResult().startsWith(QStringLiteral("Could not reach the server (")),
                 qPrintable(form.connectionResult()));
    }

    // Destroys the form while its request is under way. The coroutine must still run to its end
    // without touching the form, so code after its network wait has to check that the form is
    // alive.
    void aResultAfterTheFormClosedIsDropped()
    {
        TestHttpServer server;
        Route slow;
        slow.body = R"({"data":[]})";
        // The body has 11 bytes, so at 20 bytes per second it takes about half a second, long
        // enough to destroy the form before the answer is complete.
        slow.bytesPerSecond = 20; // under a second
        server.setRoute(QStringLiteral("/v1/models"), slow);
        auto form = std::make_unique<OnlineModelSetupView>();
        form->setBaseURL(server.url(QString()).toString());
        QCoro::Task<> test = form->performConnectionTest();
        QVERIFY(form->isTestingConnection());
        // The task is held in a separate variable, so it outlives the form; waitFor then drives it
        // to its end.
        form.reset();
        QCoro::waitFor(std::move(test));
        // Proves that the request had really gone out, so the form was not closed before there was
        // a result to drop.
        QCOMPARE(server.requests().size(), 1);
    }

    // The marker key: in the keyring and in the request that tests it, nowhere else.
    void theKeyStaysSecret()
    {
        // The random part is new on each run, so text left over from an earlier run cannot match.
        const QString marker = QStringLiteral("sk-orvanta-marker-%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
        TestHttpServer server;
        Route models;
        models.body = R"({"data":[{"id":"m"}]})";
        server.setRoute(QStringLiteral("/v1/models"), models);

        // Created before the form and read after the inner scope has ended, so lines logged while
        // the form is built, used and destroyed are all examined.
        LogCapture log;
        {
            OnlineModelSetupView form;
            perform(form, {"kind:2", QStringLiteral("url:http://127.0.0.1:%1/v1").arg(server.port()), "models:m",
                           QStringLiteral("key:") + marker});
            QCoro::waitFor(form.performConnectionTest());
            QCOMPARE(form.connectionResult(), QStringLiteral("Connected — the server lists 1 model."));
            QCoro::waitFor(form.performSave());
            QCOMPARE(form.errorMessage(), QString());
        }
        // The key was really used: it reached the server and the keyring.
        QCOMPARE(server.requests().first().authorization, "Bearer " + marker.toUtf8());
        // The name was never typed, so the account comes from the kind's default name, "Online
        // (OpenAI-compatible)", in lower case with its space turned into a dash.
        QCOMPARE(secretItemCount(QStringLiteral("secret.global.remote-online-(openai-compatible)-api-key")), 1);

        // The failure text is fixed and does not quote the line, because quoting it would itself
        // put the marker into the test's output.
        for (const QString& line : log.lines())
            QVERIFY2(!line.contains(marker), "a log line holds the key");

        // No file of the private home holds it in the clear: the settings, the index, the keyring's
        // own files.
        int files = 0;
        // Hidden is needed to enter dot directories such as .config, where Linux programs keep
        // their settings. NoSymLinks leaves out linked files.
        QDirIterator it(QDir::homePath(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            ++files;
            QVERIFY2(!file.readAll().contains(marker.toUtf8()), "a file holds the key in the clear");
        }
        // Guards against a scan that proves nothing: had no file been readable, the loop above
        // would have passed without a single check.
        QVERIFY(files >= 3);
        QVERIFY(QFile::exists(MainAppRemoteProvider::preferencesLocation()));
        QVERIFY(QFile::exists(SetupSecretsStore::indexURL()));

        // No process of this machine has it on its command line or in its environment.
        const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        // The list also holds entries that are not processes, and some processes belong to other
        // users. Their files do not open and are skipped, so the check covers what this user may
        // read.
        for (const QString& pid : processes) {
            for (const char* part : {"cmdline", "environ"}) {
                QFile file(QStringLiteral("/proc/%1/%2").arg(pid, QLatin1String(part)));
                if (file.open(QIODevice::ReadOnly))
                    QVERIFY2(!file.readAll().contains(marker.toUtf8()), "a process's command line holds the key");
            }
        }
    }
};

// Creates a QCoreApplication, which supplies the event loop for the coroutines and the test server
// without needing a display. The .moc include below is required because the Q_OBJECT class is
// defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestOnlineModelSetupView)
#include "tst_OnlineModelSetupView.moc"
