// The provider record: its JSON form, and the list appended to the installed application's real
// settings file in the test's private config folder.

#include "MainAppRemoteProvider.h"
#include "MainAppRemoteProviderPreset.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTest>

namespace {

// Kept in lower case because toJson() writes ids in upper case: tests derive the other spelling
// with toUpper() and compare both as one QUuid.
const char* const lowerId = "3f2a8c1e-5b7d-4e9f-a012-3456789abcde";

// Builds one valid stored entry as raw JSON bytes. `extra` goes in just before the closing brace,
// so it must start with its own comma, as in ",\"pinned\":true". The rows of reading_data() spoil
// an entry by replacing parts of this text, such as "\"Box\"" or "180". When the text here
// changes, those patterns must change too, or the replacement does nothing and the entry stays
// valid.
QByteArray entry(const QByteArray& id, const QByteArray& extra = {})
{
    return "{\"id\":\"" + id + "\",\"name\":\"Box\",\"kind\":\"Ollama\",\"baseURL\":\"http:\\/\\/localhost:11434\","
           "\"modelIDs\":[\"llama3\",\"qwen\"],\"modelDescriptions\":{\"llama3\":\"fast\"},\"requestTimeout\":180" +
           extra + "}";
}

// Written the way the installed application writes its preferences: through QSettings.
void storeValue(const QVariant& value)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("talvecor.com"),
                       QStringLiteral("orvanta"));
    // The type inside the variant decides the form on disk: QSettings writes a QByteArray as
    // @ByteArray(...) and a QString as plain text. The tests for wrongly typed values depend on
    // that difference.
    settings.setValue(MainAppRemoteProvider::preferencesKey(), value);
    // Puts the value on disk now, so that code which opens the file by its path finds it there.
    settings.sync();
    // A failure here is recorded, but it returns from this helper alone; the calling test runs on.
    QCOMPARE(settings.status(), QSettings::NoError);
}

// Gives an invalid QVariant when the key is absent, and otherwise a value whose type tells bytes
// from text.
QVariant readValue()
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("talvecor.com"),
                       QStringLiteral("orvanta"));
    return settings.value(MainAppRemoteProvider::preferencesKey());
}

// An unreadable file and an empty one both give empty bytes, so comparing two results shows a
// change of content but not that the file exists.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Parses the stored bytes without going through MainAppRemoteProvider, so keys and kinds which
// that class does not know stay visible to the checks. Anything that is not a JSON array comes
// back as an empty one.
QJsonArray storedArray()
{
    return QJsonDocument::fromJson(readValue().toByteArray()).array();
}

// Each call draws a new random id, so a test that compares a record with its stored form has to
// keep the one object it wrote. apiKeyRef and requestTimeout keep their defaults, which
// writtenForm() checks as absent and 180.
MainAppRemoteProvider sampleProvider()
{
    MainAppRemoteProvider provider;
    provider.id = QUuid::createUuid();
    provider.name = QStringLiteral("LM Studio");
    provider.kind = MainAppRemoteProvider::Kind::lmStudio;
    provider.baseURL = QStringLiteral("http://localhost:1234");
    provider.modelIDs = {QStringLiteral("a"), QStringLiteral("b")};
    return provider;
}

} // namespace

// Checks the record from two sides. Values put in the settings file by the helpers above are read
// through existingProviders(), and values written by writeToMainApp() are read back raw. A change
// to the stored format made equally in reading and writing therefore still fails here. The tests
// share the one settings file, which init() clears away between them.
class TestMainAppRemoteProvider : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row. It deletes the
    // whole folder holding the settings file, since a row may have left a link or a directory at
    // that path. The run's config folder must therefore be private to the test: whatever else lies
    // in it is lost.
    void init()
    {
        const QFileInfo settings(MainAppRemoteProvider::preferencesLocation());
        QDir(settings.absolutePath()).removeRecursively();
    }

    // The other tests reach the file both through QSettings and through preferencesLocation(). If
    // the two named different files, the "left unchanged" checks would be looking at the wrong
    // one.
    void settingsLiveWhereQtPutsThem()
    {
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("talvecor.com"),
                           QStringLiteral("orvanta"));
        QCOMPARE(MainAppRemoteProvider::preferencesLocation(), settings.fileName());
        // Fails if the config folder lies outside the home folder, for example through
        // XDG_CONFIG_HOME.
        QVERIFY(settings.fileName().startsWith(QDir::homePath()));
    }

    // These texts are what lands in the stored "kind" field, so changing one would make entries
    // already stored unreadable.
    void kindTexts_data()
    {
        QTest::addColumn<MainAppRemoteProvider::Kind>("kind");
        QTest::addColumn<QString>("text");
        QTest::addRow("lmStudio") << MainAppRemoteProvider::Kind::lmStudio << QStringLiteral("LM Studio");
        QTest::addRow("ollama") << MainAppRemoteProvider::Kind::ollama << QStringLiteral("Ollama");
        QTest::addRow("online") << MainAppRemoteProvider::Kind::online << QStringLiteral("Online (OpenAI-compatible)");
    }

    void kindTexts()
    {
        QFETCH(MainAppRemoteProvider::Kind, kind);
        QFETCH(QString, text);
        QCOMPARE(MainAppRemoteProvider::storedText(kind), text);
        QCOMPARE(MainAppRemoteProvider::kindFromStoredText(text), kind);
        // Matching is by exact case: "Ollama" becomes "ollama", which belongs to no kind and gives
        // nullopt instead of a fallback kind.
        QCOMPARE(MainAppRemoteProvider::kindFromStoredText(text.toLower()), std::nullopt);
    }

    void writtenForm()
    {
        MainAppRemoteProvider provider = sampleProvider();
        provider.id = QUuid::fromString(QLatin1String(lowerId));
        QJsonObject object = provider.toJson();
        // The written id is upper case and has no braces, unlike QUuid::toString() by default,
        // which gives lower case in braces.
        QCOMPARE(object.value(QStringLiteral("id")).toString(), QString::fromLatin1(lowerId).toUpper());
        QVERIFY(!object.contains(QStringLiteral("apiKeyRef")));
        // QJsonObject::keys() is sorted, so this list is in alphabetical order. Comparing all of
        // it also catches a key that was added by mistake.
        QCOMPARE(object.keys(), (QStringList{QStringLiteral("baseURL"), QStringLiteral("id"), QStringLiteral("kind"),
                                             QStringLiteral("modelDescriptions"), QStringLiteral("modelIDs"),
                                             QStringLiteral("name"), QStringLiteral("requestTimeout")}));
        // With no descriptions the key is still written, as an empty object, because reading
        // refuses an entry without it.
        QCOMPARE(object.value(QStringLiteral("modelDescriptions")), QJsonValue(QJsonObject()));
        QCOMPARE(object.value(QStringLiteral("requestTimeout")).toDouble(), 180.0);

        // Setting the reference makes the key appear; while it was unset the key was left out
        // altogether, not written as null.
        provider.apiKeyRef = QStringLiteral("secret://remote-lm-studio-api-key");
        object = provider.toJson();
        QCOMPARE(object.value(QStringLiteral("apiKeyRef")).toString(), *provider.apiKeyRef);
        // The upper-case id parses back to the same QUuid, so the round trip gives an equal
        // record.
        QCOMPARE(MainAppRemoteProvider::fromJson(object), provider);
    }

    // Every stored value here reads as the whole list or as nothing.
    void reading_data()
    {
        // A QVariant column lets a row choose the stored type as well as the content.
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("count");

        const QByteArray upper = QByteArray(lowerId).toUpper();
        // The invalid variant tells reading() to store nothing, so this row covers a missing key.
        QTest::addRow("nothing stored") << QVariant() << 0;
        QTest::addRow("lower-case id, escaped slashes") << QVariant("[" + entry(lowerId) + "]") << 1;
        // In JSON "\/" and "/" are the same character, so both spellings must give the same
        // baseURL.
        QTest::addRow("upper-case id, plain slashes")
            << QVariant("[" + entry(upper).replace("\\/", "/") + "]") << 1;
        QTest::addRow("unknown keys") << QVariant("[" + entry(upper, ",\"pinned\":true,\"extra\":{\"a\":1}") + "]") << 1;
        // A null reference counts as no reference, whereas a number in the same place, in the last
        // row, spoils the entry.
        QTest::addRow("apiKeyRef null") << QVariant("[" + entry(upper, ",\"apiKeyRef\":null") + "]") << 1;
        // Both entries have the same id in different case. Reading does not merge duplicates, so
        // the count is 2.
        QTest::addRow("two entries") << QVariant("[" + entry(upper) + "," + entry(lowerId) + "]") << 2;
        QTest::addRow("empty list") << QVariant(QByteArray("[]")) << 0;
        // The same text that reads as one provider when stored as bytes reads as none when stored
        // as a string.
        QTest::addRow("text instead of bytes") << QVariant(QString::fromUtf8("[" + entry(upper) + "]")) << 0;
        QTest::addRow("number instead of bytes") << QVariant(42) << 0;
        QTest::addRow("not JSON") << QVariant(QByteArray("[{")) << 0;
        QTest::addRow("an object, not a list") << QVariant(entry(upper)) << 0;
        // The first entry is valid, yet the result is 0 and not 1: a single bad entry voids the
        // list.
        QTest::addRow("one bad entry of two") << QVariant("[" + entry(upper) + "," + entry("not-a-uuid") + "]") << 0;
        // QUuid itself accepts an id in braces, so converting without an error is not enough to
        // accept an entry; the plain hyphenated form is required.
        QTest::addRow("id in braces") << QVariant("[" + entry("{" + upper + "}") + "]") << 0;
        // replace() changes the array it is called on, hence the copy of the const `upper`.
        QTest::addRow("id without hyphens") << QVariant("[" + entry(QByteArray(upper).replace("-", "")) + "]") << 0;
        QTest::addRow("kind in other case")
            << QVariant("[" + entry(upper).replace("\"Ollama\"", "\"ollama\"") + "]") << 0;
        QTest::addRow("unknown kind") << QVariant("[" + entry(upper).replace("\"Ollama\"", "\"vLLM\"") + "]") << 0;
        QTest::addRow("name a number") << QVariant("[" + entry(upper).replace("\"Box\"", "7") + "]") << 0;
        QTest::addRow("model id a number")
            << QVariant("[" + entry(upper).replace("\"qwen\"", "3") + "]") << 0;
        QTest::addRow("description a number")
            << QVariant("[" + entry(upper).replace("\"fast\"", "1") + "]") << 0;
        // The leading comma is removed with the key, so the JSON stays well formed and the row
        // tests a missing key, not a syntax error.
        QTest::addRow("without modelDescriptions")
            << QVariant("[" + entry(upper).replace(",\"modelDescriptions\":{\"llama3\":\"fast\"}", "") + "]") << 0;
        QTest::addRow("without requestTimeout")
            << QVariant("[" + entry(upper).replace(",\"requestTimeout\":180", "") + "]") << 0;
        // "180" occurs once in an entry, neither the id nor the port contains it, so just the
        // timeout becomes text.
        QTest::addRow("requestTimeout text")
            << QVariant("[" + entry(upper).replace("180", "\"180\"") + "]") << 0;
        QTest::addRow("apiKeyRef a number") << QVariant("[" + entry(upper, ",\"apiKeyRef\":5") + "]") << 0;
    }

    void reading()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, count);
        // QSettings would write an invalid variant as a value of its own, and the key would then
        // exist.
        if (stored.isValid())
            storeValue(stored);
        const QList<MainAppRemoteProvider> providers = MainAppRemoteProvider::existingProviders();
        QCOMPARE(providers.size(), count);
        // first() must not be called on an empty list, so rows expecting 0 stop at the size.
        if (count > 0) {
            // Compared as QUuid values, so one expectation serves the rows with upper-case and
            // lower-case ids.
            QCOMPARE(providers.first().id, QUuid::fromString(QLatin1String(lowerId)));
            QCOMPARE(providers.first().baseURL, QStringLiteral("http://localhost:11434"));
            QCOMPARE(providers.first().modelIDs, (QStringList{QStringLiteral("llama3"), QStringLiteral("qwen")}));
            QCOMPARE(providers.first().modelDescriptions.value(QStringLiteral("llama3")), QStringLiteral("fast"));
            QCOMPARE(providers.first().apiKeyRef, std::nullopt);
        }
    }

    // With no settings file at all, the first write has to create the folder, the file and the
    // list.
    void firstWriteMakesAOneEntryList()
    {
        const MainAppRemoteProvider provider = sampleProvider();
        QVERIFY(provider.writeToMainApp().has_value());
        // The type matters as much as the text: a list stored as a string would be read back as
        // nothing.
        QCOMPARE(readValue().typeId(), QMetaType::QByteArray);
        const QByteArray bytes = readValue().toByteArray();
        // Compact JSON has no line breaks; the indented form would have them.
        QVERIFY(!bytes.contains('\n'));
        const QJsonArray list = storedArray();
        QCOMPARE(list.size(), 1);
        QVERIFY(!list.first().toObject().contains(QStringLiteral("apiKeyRef")));
        QCOMPARE(MainAppRemoteProvider::existingProviders(), QList<MainAppRemoteProvider>{provider});
    }

    void appendsAfterEntriesKeptAsTheyWere()
    {
        const QByteArray upper = QByteArray(lowerId).toUpper();
        // Two valid entries with keys this program does not know, and one of a kind it does not
        // know either: all stay, in order, with every key.
        const QByteArray first = entry(upper, ",\"pinned\":true");
        const QByteArray second = entry(lowerId, ",\"apiKeyRef\":\"secret://x\",\"stats\":{\"uses\":3}");
        // Because of this kind existingProviders() would give nothing for the whole list.
        // Appending must still work, so it has to extend the raw JSON array and not write back a
        // list of parsed records.
        const QByteArray third = entry(upper).replace("\"Ollama\"", "\"vLLM\"");
        storeValue("[" + first + "," + second + "," + third + "]");
        {
            // Puts an unrelated key in the same file. The block ends before the write under test,
            // so this object has saved its value by then.
            QSettings settings(MainAppRemoteProvider::preferencesLocation(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("window/width"), 900);
        }

        const MainAppRemoteProvider provider = sampleProvider();
        QVERIFY(provider.writeToMainApp().has_value());
        QVERIFY(provider.writeToMainApp().has_value()); // the same record twice is two entries

        const QJsonArray list = storedArray();
        // Three entries stored beforehand plus two appended ones make five.
        QCOMPARE(list.size(), 5);
        // Compared as parsed objects, so escaped slashes and the order of keys may differ after
        // the rewrite, but no key or value may be lost.
        QCOMPARE(list.at(0).toObject(), QJsonDocument::fromJson(first).object());
        QCOMPARE(list.at(1).toObject(), QJsonDocument::fromJson(second).object());
        QCOMPARE(list.at(2).toObject(), QJsonDocument::fromJson(third).object());
        QCOMPARE(list.at(3).toObject(), provider.toJson());
        QCOMPARE(list.at(4).toObject(), provider.toJson());

        // Read from the file after both writes: replacing the list must carry the other settings
        // over.
        QSettings settings(MainAppRemoteProvider::preferencesLocation(), QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("window/width")).toInt(), 900);
    }

    // A list that cannot be parsed might still hold the user's data, so each of these must end in
    // an error and not in a new list written over it.
    void refusesWhatItCannotAppendTo_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addRow("text") << QVariant(QStringLiteral("[]"));
        QTest::addRow("not JSON") << QVariant(QByteArray("[{\"id\""));
        // Valid JSON, but an object at the top level. The array inside it is not searched for.
        QTest::addRow("an object") << QVariant(QByteArray("{\"providers\":[]}"));
        QTest::addRow("empty bytes") << QVariant(QByteArray(""));
    }

    void refusesWhatItCannotAppendTo()
    {
        QFETCH(QVariant, stored);
        storeValue(stored);
        // Taken after storeValue() has synced, so it holds exactly what the refused write finds.
        const QByteArray before = fileBytes(MainAppRemoteProvider::preferencesLocation());
        const auto written = sampleProvider().writeToMainApp();
        QVERIFY(!written.has_value());
        QVERIFY(written.error().description().contains(QStringLiteral("left unchanged")));
        // Byte for byte, which also rules out a rewrite that keeps the value but changes the
        // layout.
        QCOMPARE(fileBytes(MainAppRemoteProvider::preferencesLocation()), before);
    }

    // Each row puts something other than an ordinary, small settings file at the path. Reading
    // must give an empty list and writing must fail.
    void neverFollowsALinkOrReadsAHugeFile_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addRow("link") << QStringLiteral("link");
        QTest::addRow("folder") << QStringLiteral("folder");
        QTest::addRow("huge") << QStringLiteral("huge");
    }

    void neverFollowsALinkOrReadsAHugeFile()
    {
        QFETCH(QString, situation);
        const QString path = MainAppRemoteProvider::preferencesLocation();
        // init() has removed the folder, and neither a link nor a file can be made in a missing
        // one.
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        const QString elsewhere = QDir::home().filePath(QStringLiteral("elsewhere.conf"));
        QFile target(elsewhere);
        QVERIFY(target.open(QIODevice::WriteOnly));
        // A proper settings file with an empty list, so a write through the link would have
        // something to append to. As the list is empty, a count of 0 alone does not show that the
        // link was left alone; the refused write and the unchanged target do.
        target.write("[General]\nmodels.remoteProviders.v1=@ByteArray([])\n");
        target.close();
        if (situation == QLatin1String("link")) {
            // The second argument is the link that gets created, so the settings path points at
            // `elsewhere`.
            QVERIFY(QFile::link(elsewhere, path));
        } else if (situation == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path));
        } else {
            QFile huge(path);
            QVERIFY(huge.open(QIODevice::WriteOnly));
            // Extends the new file to 17825792 bytes without writing any data.
            QVERIFY(huge.resize(17 * 1024 * 1024));
        }
        const QByteArray targetBefore = fileBytes(elsewhere);

        QCOMPARE(MainAppRemoteProvider::existingProviders().size(), 0);
        QVERIFY(!sampleProvider().writeToMainApp().has_value());
        QCOMPARE(fileBytes(elsewhere), targetBefore);
        // Writing a new file and renaming it over the path would leave the target as it was but
        // replace the link, which the comparison of bytes would miss.
        if (situation == QLatin1String("link"))
            QVERIFY(QFileInfo(path).isSymLink());
        if (situation == QLatin1String("huge"))
            QCOMPARE(QFileInfo(path).size(), 17 * 1024 * 1024);
    }

    // Pins the presets by position as well as content. The order matters beyond this test: the
    // form's tests step through the list with the Down key and expect "moonshot" first and
    // "dashscope" second.
    void presetTable()
    {
        const QList<MainAppRemoteProviderPreset>& presets = MainAppRemoteProviderPreset::presets();
        QCOMPARE(presets.size(), 3);
        QCOMPARE(presets.at(0).id, QStringLiteral("moonshot"));
        QCOMPARE(presets.at(0).name, QStringLiteral("Kimi (Moonshot AI)"));
        QCOMPARE(presets.at(0).baseURL, QStringLiteral("https://api.moonshot.ai/v1"));
        QCOMPARE(presets.at(0).suggestedModels, (QStringList{QStringLiteral("kimi-k3"), QStringLiteral("kimi-k2.7-code"),
                                                             QStringLiteral("kimi-k2.7-code-highspeed"),
                                                             QStringLiteral("kimi-k2.6")}));
        QCOMPARE(presets.at(0).keyHelp, QStringLiteral("API key from platform.moonshot.ai — add it in Orvanta Settings → "
                                                       "Secrets after launch."));
        QCOMPARE(presets.at(1).id, QStringLiteral("dashscope"));
        QCOMPARE(presets.at(1).name, QStringLiteral("Qwen (Alibaba DashScope)"));
        QCOMPARE(presets.at(1).baseURL, QStringLiteral("https://dashscope-intl.aliyuncs.com/compatible-mode/v1"));
        QCOMPARE(presets.at(1).suggestedModels,
                 (QStringList{QStringLiteral("qwen-max"), QStringLiteral("qwen-plus"), QStringLiteral("qwen-turbo")}));
        QCOMPARE(presets.at(1).keyHelp, QStringLiteral("API key from Alibaba Cloud DashScope — add it in Orvanta "
                                                       "Settings → Secrets after launch."));
        QCOMPARE(presets.at(2).id, QStringLiteral("openrouter"));
        QCOMPARE(presets.at(2).name, QStringLiteral("OpenRouter"));
        QCOMPARE(presets.at(2).baseURL, QStringLiteral("https://openrouter.ai/api/v1"));
        QCOMPARE(presets.at(2).suggestedModels,
                 (QStringList{QStringLiteral("qwen/qwen3-235b-a22b"), QStringLiteral("moonshotai/kimi-k2")}));
        QCOMPARE(presets.at(2).keyHelp, QStringLiteral("API key from openrouter.ai — add it in Orvanta Settings → "
                                                       "Secrets after launch."));
        // The comparison is exact: the same address with a slash at the end is not taken for the
        // preset's.
        QVERIFY(MainAppRemoteProviderPreset::isPresetBaseURL(QStringLiteral("https://openrouter.ai/api/v1")));
        QVERIFY(!MainAppRemoteProviderPreset::isPresetBaseURL(QStringLiteral("https://openrouter.ai/api/v1/")));
        // An id that matches no preset gives a null pointer, so callers have to check the result
        // before using it.
        QCOMPARE(MainAppRemoteProviderPreset::find(QString()), nullptr);
    }
};

// Runs with a core application only, so no display is needed. The .moc file is included because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestMainAppRemoteProvider)
#include "tst_MainAppRemoteProvider.moc"
