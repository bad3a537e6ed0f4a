// The secrets store against a real GNOME Keyring in a private session bus (tests/with-keyring.sh),
// the status codes the daemon cannot produce through a scripted keyring, and the secrets index.

#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "SetupSecretsStore.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimer>

using platform::KeychainStatus;

namespace {

using Stored = SetupSecretsStore::Result<QString>;

// The schema is built once, on the first call, by a lambda whose result initialises a
// function-local static, so the pointer returned stays valid for the rest of the process. The
// three attribute names are shared by the searches and the items stored directly below.
const SecretSchema* testSchema()
{
    static const SecretSchema value = [] {
        // The braces zero the whole struct. libsecret finds the end of the attribute list by an
        // entry without a name, so everything after the third entry has to be null, and zero flags
        // mean that a search also matches the schema's name.
        SecretSchema s{};
        s.name = "com.talvecor.Orvanta.Secret";
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {"synchronizable", SECRET_SCHEMA_ATTRIBUTE_BOOLEAN};
        return s;
    }();
    return &value;
}

// One keyring item as plain Qt values. The synchronizable flag is text because libsecret hands
// attributes back as strings, "true" or "false" for a boolean one; it is a null string when the
// item lacks the attribute.
struct KeyringItem {
    QString secret;
    QString synchronizable;
    QString label;
};

// What the keyring holds for an account, read through libsecret directly.
QList<KeyringItem> itemsFor(const QString& account)
{
    // A GError pointer has to be null before it is passed to a GLib-style call, which fills it in
    // only on failure.
    GError* error = nullptr;
    // Opening a session along with the service is what lets secrets be transferred. The reference
    // returned belongs to this function and is released at its end.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) {
        // Without a service the list is empty, so a caller that expects one item fails on its size
        // check, with the cause printed here just before.
        qWarning("no Secret Service: %s", error ? error->message : "?");
        g_clear_error(&error);
        return {};
    }
    // The table is made without free functions, so it only borrows its keys and values.
    // accountBytes therefore has to outlive the search, and the casts merely satisfy GLib's
    // untyped pointers.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    const QByteArray accountBytes = account.toUtf8();
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>("com.talvecor.Orvanta"));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(accountBytes.constData()));
    // Without SECRET_SEARCH_ALL libsecret returns just one match, and duplicates would go
    // unnoticed. SECRET_SEARCH_LOAD_SECRETS fetches the values along with the items. The
    // synchronizable attribute is left out of the search on purpose of counting: items with either
    // flag have to turn up.
    GList* found = secret_service_search_sync(service, testSchema(), attributes,
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                              nullptr, &error);
    g_hash_table_unref(attributes);
    QList<KeyringItem> items;
    for (GList* l = found; l; l = l->next) {
        SecretItem* item = SECRET_ITEM(l->data);
        // The value is null when the secret could not be loaded, as with a locked item. Value,
        // attribute table and label are each handed over to the caller and released separately at
        // the end of the loop body.
        SecretValue* value = secret_item_get_secret(item);
        GHashTable* itemAttributes = secret_item_get_attributes(item);
        gchar* label = secret_item_get_label(item);
        // fromUtf8() copies the bytes, so the strings outlive the libsecret objects they were read
        // from, and it turns a null pointer into a null string, which covers a missing attribute.
        items.append({value ? QString::fromUtf8(secret_value_get_text(value)) : QString(),
                      QString::fromUtf8(static_cast<const char*>(g_hash_table_lookup(itemAttributes, "synchronizable"))),
                      QString::fromUtf8(label)});
        if (value)
            secret_value_unref(value);
        g_hash_table_unref(itemAttributes);
        g_free(label);
    }
    // Frees the list nodes and drops the reference the search gave for each item.
    g_list_free_full(found, g_object_unref);
    g_clear_error(&error);
    g_object_unref(service);
    return items;
}

// An item made the way another program might have made it.
void storeDirectly(const QString& account, const QString& secret, bool synchronizable)
{
    // The checks below return from this helper only. A failure is recorded against the running
    // test, but the calling test function goes on to its next line.
    GError* error = nullptr;
    const QByteArray accountBytes = account.toUtf8();
    const QByteArray secretBytes = secret.toUtf8();
    // The attributes are a variadic list of name and value pairs, closed by the final nullptr.
    // Since synchronizable is one of them, storing an account once with true and once with false
    // makes two items, whereas repeating the same flag replaces the item.
    QVERIFY(secret_password_store_sync(testSchema(), SECRET_COLLECTION_DEFAULT, "made elsewhere", secretBytes.constData(),
                                       nullptr, &error, "service", "com.talvecor.Orvanta", "account",
                                       accountBytes.constData(), "synchronizable", synchronizable ? TRUE : FALSE,
                                       nullptr));
    QVERIFY(!error);
}

// Yields an empty array for a missing file, for text that is not JSON and for a root that is not
// an array, so callers check the size before they look at an entry.
QJsonArray indexEntries()
{
    QFile file(SetupSecretsStore::indexURL());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).array();
}

// The index exactly as it stands on disk, for checks that parsing would blur: the layout, the
// order of keys, and whether a refused file was left untouched.
QByteArray indexBytes()
{
    QFile file(SetupSecretsStore::indexURL());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Puts a prepared index in place before a save.
void writeIndex(const QByteArray& bytes)
{
    // The directory may not exist yet when a test starts by writing its own index; mkpath() also
    // succeeds when it is already there.
    QVERIFY(QDir().mkpath(QFileInfo(SetupSecretsStore::indexURL()).absolutePath()));
    QFile file(SetupSecretsStore::indexURL());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The bytes are flushed when the QFile goes out of scope at the end of the function, so a save
    // that follows reads the complete file.
    file.write(bytes);
}

// Runs the asynchronous save to its end and hands back its result. waitFor() spins a nested event
// loop meanwhile, so timers and D-Bus replies are still delivered. No keyring is passed, which
// leaves the store to use its default one.
Stored store(const QString& name, const QString& value, const QString& note)
{
    return QCoro::waitFor(SetupSecretsStore::storeGlobalSecret(name, value, note));
}

// A keyring that answers from a script and records what it was asked.
class ScriptedKeyring final : public platform::Keyring
{
public:
    // One answer is taken from the front per call, whichever method is called. takeFirst() needs a
    // non-empty list, so a script must hold at least as many answers as the store makes calls.
    QList<KeychainStatus> answers;
    QStringList calls; // "update true", "add false", …

    // Only the flag is recorded; the other arguments are ignored. The coroutine awaits nothing, so
    // its answer is ready as soon as it is called.
    QCoro::Task<KeychainStatus> update(QString, QString, QByteArray, bool synchronizable) override
    {
        calls.append(QStringLiteral("update ") + (synchronizable ? QStringLiteral("true") : QStringLiteral("false")));
        co_return answers.takeFirst();
    }
    // Draws from the same queue as update(), which is why a script lists its answers in the order
    // of the calls and not by method.
    QCoro::Task<KeychainStatus> add(QString, QString, QString, QByteArray, bool synchronizable) override
    {
        calls.append(QStringLiteral("add ") + (synchronizable ? QStringLiteral("true") : QStringLiteral("false")));
        co_return answers.takeFirst();
    }
};

// Builds a scripted answer. Leaving the message out gives a status without a text, which the error
// description is expected to show as "Unknown".
KeychainStatus code(int value, std::optional<QString> message = std::nullopt)
{
    return {value, std::move(message)};
}

} // namespace

class TestSetupSecretsStore : public QObject
{
    Q_OBJECT

    bool secretServiceAbsent() const { return qgetenv("ORVANTA_TEST_SECRET_SERVICE") == "absent"; }

private slots:
    // Qt Test calls this before each test function and again before each data row, so every row
    // starts without an index. The keyring itself is not emptied.
    void init()
    {
        if (secretServiceAbsent() && QString::fromLatin1(QTest::currentTestFunction()) != QLatin1String("noSecretService"))
            QSKIP("this run has no Secret Service");
        // The result is ignored, since there is often no file to remove.
        QFile::remove(SetupSecretsStore::indexURL());
    }

    // The path is spelled out from the home directory, so moving the index, which would leave
    // entries already on disk behind, fails here.
    void indexLocation()
    {
        QCOMPARE(SetupSecretsStore::indexURL(),
                 QDir::homePath() + QStringLiteral("/.local/share/Orvanta/secrets-index.json"));
    }

    void firstSave()
    {
        // init() removes just the file. Taking the whole directory away makes this save create it
        // as well.
        QDir(QFileInfo(SetupSecretsStore::indexURL()).absolutePath()).removeRecursively();
        // Stamps carry whole seconds, so one can lie before the moment the save began: a save
        // started at 12:00:00.7 is stamped 12:00:00. Going back one second puts the lower bound at
        // 11:59:59.7, which admits it.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        const Stored reference = store(QStringLiteral("first-key"), QStringLiteral("value-1"), QStringLiteral("note 1"));
        // The conditional keeps error() from being called on a result that holds a value.
        QVERIFY2(reference, reference ? "" : qPrintable(reference.error().description()));
        QCOMPARE(*reference, QStringLiteral("secret://first-key"));

        const QList<KeyringItem> items = itemsFor(QStringLiteral("secret.global.first-key"));
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().secret, QStringLiteral("value-1"));
        // The item is local although the index entry checked below says synced is true. The two
        // flags are separate: the index keeps true even when the item could only be stored
        // locally, which statusCodes() confirms.
        QCOMPARE(items.first().synchronizable, QStringLiteral("false"));
        QCOMPARE(items.first().label, QStringLiteral("Orvanta secret: first-key"));

        const QJsonArray entries = indexEntries();
        QCOMPARE(entries.size(), 1);
        const QJsonObject entry = entries.first().toObject();
        // keys() comes back sorted, so this compares the exact set of members: a new entry must
        // not carry extras such as projectId or lastUsedAt.
        QCOMPARE(entry.keys(), (QStringList{QStringLiteral("createdAt"), QStringLiteral("name"), QStringLiteral("note"),
                                            QStringLiteral("scopeKind"), QStringLiteral("synced"),
                                            QStringLiteral("updatedAt")}));
        QCOMPARE(entry.value(QStringLiteral("name")).toString(), QStringLiteral("first-key"));
        QCOMPARE(entry.value(QStringLiteral("scopeKind")).toString(), QStringLiteral("global"));
        QCOMPARE(entry.value(QStringLiteral("synced")), QJsonValue(true));
        QCOMPARE(entry.value(QStringLiteral("note")).toString(), QStringLiteral("note 1"));
        const QString created = entry.value(QStringLiteral("createdAt")).toString();
        // On a first save both stamps have to be the same text, which two separate clock readings
        // could miss when a second passes between them.
        QCOMPARE(entry.value(QStringLiteral("updatedAt")).toString(), created);
        // Accepts whole seconds in UTC and nothing else. A form such as 2025-05-05T05:05:05.123Z,
        // which other entries may use, does not match because of its fraction.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")).match(created).hasMatch(),
                 qPrintable(created));
        const QDateTime createdAt = QDateTime::fromString(created, Qt::ISODate);
        QVERIFY(createdAt >= before && createdAt <= QDateTime::currentDateTimeUtc());

        // Pretty-printed, one member per line, keys in ascending order, owner-only.
        const QByteArray text = indexBytes();
        // Order is looked up in the raw text because QJsonObject sorts its keys while parsing.
        // indexOf() gives -1 for an absent key, which could pass as "earlier"; the check of keys()
        // above has already ruled that out.
        QVERIFY(text.indexOf("\"createdAt\"") < text.indexOf("\"name\""));
        QVERIFY(text.indexOf("\"note\"") < text.indexOf("\"scopeKind\""));
        QVERIFY(text.indexOf("\"synced\"") < text.indexOf("\"updatedAt\""));
        // Six members on lines of their own plus the lines of the brackets come to at least eight
        // line breaks, while compact JSON would have none.
        QCOMPARE(text.count('\n') >= 8, true);
        // Qt reports the owner's rights under both the User and the Owner flags, so all four are
        // masked out and nothing may remain. Mode 0600 passes; 0644 would leave the read flags of
        // group and others.
        QCOMPARE(QFileInfo(SetupSecretsStore::indexURL()).permissions() & ~(QFile::ReadUser | QFile::WriteUser |
                                                                            QFile::ReadOwner | QFile::WriteOwner),
                 QFileDevice::Permissions());
    }

    void sameNameTwiceUpdatesOneItemAndOneEntry()
    {
        QVERIFY(store(QStringLiteral("twice"), QStringLiteral("old value"), QStringLiteral("old note")));
        // Back-date the entry so "kept" and "new" cannot be the same second by chance.
        QJsonArray entries = indexEntries();
        // toObject() returns a copy, so the changed entry has to be put back into the array and
        // the array written out again before the second save can see the old dates.
        QJsonObject first = entries.first().toObject();
        first.insert(QStringLiteral("createdAt"), QStringLiteral("2020-01-02T03:04:05Z"));
        first.insert(QStringLiteral("updatedAt"), QStringLiteral("2020-01-02T03:04:05Z"));
        entries.replace(0, first);
        writeIndex(QJsonDocument(entries).toJson());

        QVERIFY(store(QStringLiteral("twice"), QStringLiteral("new value"), QStringLiteral("new note")));
        const QList<KeyringItem> items = itemsFor(QStringLiteral("secret.global.twice"));
        // The second save has to find the first item and change it in place; a second item under
        // the account would leave two values to choose between.
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().secret, QStringLiteral("new value"));
        entries = indexEntries();
        QCOMPARE(entries.size(), 1);
        const QJsonObject entry = entries.first().toObject();
        // Of the two stamps set back to 2020, the creation date must survive and only the update
        // date may move on.
        QCOMPARE(entry.value(QStringLiteral("createdAt")).toString(), QStringLiteral("2020-01-02T03:04:05Z"));
        QVERIFY(entry.value(QStringLiteral("updatedAt")).toString().startsWith(
            QString::number(QDate::currentDate().year())));
        QCOMPARE(entry.value(QStringLiteral("note")).toString(), QStringLiteral("new note"));
    }

    void itemsMadeElsewhereAreRewrittenIntoOne_data()
    {
        QTest::addColumn<QList<bool>>("existing"); // synchronizable flags of the items already there
        // Whatever flags the earlier items carry, the outcome is the same single local item. The
        // last row begins with two items, so one of them has to disappear.
        QTest::addRow("one synchronised item") << QList<bool>{true};
        QTest::addRow("one local item") << QList<bool>{false};
        QTest::addRow("a synchronised and a local item") << QList<bool>{true, false};
    }

    void itemsMadeElsewhereAreRewrittenIntoOne()
    {
        QFETCH(QList<bool>, existing);
        // Each row gets an account of its own from its tag, such as "elsewhere-one-local-item",
        // because items of earlier rows are still in the keyring.
        const QString name = QStringLiteral("elsewhere-%1").arg(QTest::currentDataTag()).replace(u' ', u'-');
        for (bool synchronizable : existing)
            storeDirectly(QStringLiteral("secret.global.") + name, QStringLiteral("stale"), synchronizable);
        // Confirms the starting point: two separate items in the mixed row. Had they merged on
        // being stored, the count of one after the save would prove nothing.
        QCOMPARE(itemsFor(QStringLiteral("secret.global.") + name).size(), existing.size());

        QVERIFY(store(name, QStringLiteral("fresh"), QStringLiteral("n")));
        const QList<KeyringItem> items = itemsFor(QStringLiteral("secret.global.") + name);
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().secret, QStringLiteral("fresh"));
        QCOMPARE(items.first().synchronizable, QStringLiteral("false"));
    }

    // The trimmed name has to reach three places alike: the reference, the keyring account and the
    // index entry. If one kept the surrounding blanks, the reference would no longer lead to its
    // item.
    void nameIsTrimmedEverywhere()
    {
        const Stored reference = store(QStringLiteral(" \t padded-name \n"), QStringLiteral("v"), QStringLiteral("n"));
        QVERIFY(reference);
        QCOMPARE(*reference, QStringLiteral("secret://padded-name"));
        QCOMPARE(itemsFor(QStringLiteral("secret.global.padded-name")).size(), 1);
        QCOMPARE(indexEntries().first().toObject().value(QStringLiteral("name")).toString(), QStringLiteral("padded-name"));
    }

    void otherEntriesAreWrittenBackAsRead()
    {
        // Another scope with the same name, another program's keys and timestamp forms, and an
        // entry of the same name and scope further down (only the first one is ours to update).
        const QByteArray before = R"([
  {"name": "shared", "scopeKind": "project", "projectId": "p1", "synced": false,
   "createdAt": "2025-05-05T05:05:05.123Z", "updatedAt": "2025-05-05T05:05:05.123Z", "color": "blue"},
  {"name": "shared", "scopeKind": "global", "synced": false, "note": "old",
   "createdAt": "2024-01-01T00:00:00Z", "updatedAt": "2024-01-01T00:00:00Z",
   "lastUsedAt": "2024-02-02T00:00:00Z", "projectId": "kept", "uses": 12},
  {"name": "shared", "scopeKind": "global", "synced": false, "createdAt": "x", "updatedAt": "y"}
])";
        writeIndex(before);
        // The comparison is between parsed values, since a save may lay out the whole file anew
        // while each entry's content must stay equal.
        const QJsonArray old = QJsonDocument::fromJson(before).array();
        QVERIFY(store(QStringLiteral("shared"), QStringLiteral("v"), QStringLiteral("new")));

        const QJsonArray entries = indexEntries();
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries.at(0), old.at(0));
        // The third entry matches name and scope too, and its dates are the texts "x" and "y". It
        // has to survive unchanged, so a save cannot insist that every date in the file parses.
        QCOMPARE(entries.at(2), old.at(2));
        QJsonObject updated = entries.at(1).toObject();
        QCOMPARE(updated.value(QStringLiteral("synced")), QJsonValue(true));
        QCOMPARE(updated.value(QStringLiteral("note")).toString(), QStringLiteral("new"));
        QVERIFY(updated.value(QStringLiteral("updatedAt")).toString() != QStringLiteral("2024-01-01T00:00:00Z"));
        // Puts the three members a save may change back to their old values. If the object then
        // equals the original, everything else in it, such as createdAt, lastUsedAt and the number
        // 12 under uses, came through untouched.
        updated.insert(QStringLiteral("synced"), false);
        updated.insert(QStringLiteral("note"), QStringLiteral("old"));
        updated.insert(QStringLiteral("updatedAt"), QStringLiteral("2024-01-01T00:00:00Z"));
        QCOMPARE(QJsonValue(updated), old.at(1));

        // No entry of this name in the global scope yet: appended after the others.
        writeIndex(QByteArray(R"([{"name": "solo", "scopeKind": "project", "projectId": "p", "synced": true,
            "createdAt": "2025-01-01T00:00:00Z", "updatedAt": "2025-01-01T00:00:00Z"}])"));
        // The name alone matches the project entry. The scope has to match as well, so the save
        // adds a second entry instead of taking that one over.
        QVERIFY(store(QStringLiteral("solo"), QStringLiteral("v"), QStringLiteral("n")));
        QCOMPARE(indexEntries().size(), 2);
        QCOMPARE(indexEntries().at(0).toObject().value(QStringLiteral("scopeKind")).toString(), QStringLiteral("project"));
        QCOMPARE(indexEntries().at(1).toObject().value(QStringLiteral("scopeKind")).toString(), QStringLiteral("global"));
    }

    void unreadableIndexIsLeftAlone_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("situation");
        QTest::addRow("not JSON") << QByteArray("[{\"name\":") << QString();
        QTest::addRow("an object") << QByteArray("{\"name\":\"a\"}") << QString();
        QTest::addRow("a list of numbers") << QByteArray("[1,2]") << QString();
        // An empty array is a valid index, so in this row the link is the only reason to refuse.
        QTest::addRow("a link") << QByteArray("[]") << QStringLiteral("link");
        // The content is empty because the test builds the oversized file itself.
        QTest::addRow("too large") << QByteArray() << QStringLiteral("huge");
    }

    void unreadableIndexIsLeftAlone()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, situation);
        const QString path = SetupSecretsStore::indexURL();
        const QString target = QDir::home().filePath(QStringLiteral("other-index.json"));
        if (situation == QLatin1String("link")) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
            file.close();
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            // Creates the link at the index path, pointing to the target. It fails if something is
            // already there, so it depends on init() having removed the index.
            QVERIFY(QFile::link(target, path));
        } else if (situation == QLatin1String("huge")) {
            writeIndex("[");
            QFile file(path);
            // Extends the one-byte file to 5 MiB, that is 5,242,880 bytes; Qt fills the added part
            // with zeros.
            QVERIFY(file.resize(5 * 1024 * 1024));
        } else {
            writeIndex(content);
        }
        // What must be unchanged afterwards: for the link, the content of the file it leads to,
        // otherwise the bytes at the index path.
        const QByteArray before = situation == QLatin1String("link") ? content : indexBytes();

        const Stored reference = store(QStringLiteral("blocked"), QStringLiteral("v"), QStringLiteral("n"));
        QVERIFY(!reference);
        QCOMPARE(reference.error().kind(), SetupSecretsStore::SetupSecretError::Case::indexWrite);
        // Only the start of the message is fixed, because the rest depends on why the index was
        // refused.
        QVERIFY(reference.error().description().startsWith(QStringLiteral("Could not update secrets index: ")));
        if (situation == QLatin1String("link")) {
            // Replacing the path by renaming a new file over it would turn the link into an
            // ordinary file, and writing through it would change the target. This check and the
            // comparison of the target's bytes cover both.
            QVERIFY(QFileInfo(path).isSymLink());
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), before);
        } else {
            QCOMPARE(indexBytes(), before);
        }
        // The keyring item written before the index stays.
        QCOMPARE(itemsFor(QStringLiteral("secret.global.blocked")).size(), 1);
        // Removes the link itself and not its target. When a check above fails the function
        // returns early, and init() does this before the next row.
        QFile::remove(path);
    }

    void unencodableSecretStoresNothing()
    {
        // A lone high surrogate has no UTF-8 form. An ordinary toUtf8() would put a replacement
        // character in its place and a different secret would be stored, so the save has to stop
        // before it touches keyring or index.
        const Stored reference = store(QStringLiteral("broken"), QString(QChar(0xD800)), QStringLiteral("n"));
        QVERIFY(!reference);
        QCOMPARE(reference.error().description(), QStringLiteral("Failed to encode the secret as UTF-8."));
        QCOMPARE(itemsFor(QStringLiteral("secret.global.broken")).size(), 0);
        QVERIFY(!QFile::exists(SetupSecretsStore::indexURL()));
    }

    // Runs in its own CTest entries, once on a bus without a Secret Service and once without a bus.
    void noSecretService()
    {
        if (!secretServiceAbsent())
            QSKIP("runs where no Secret Service is available (tst_SetupSecretsStore_without-*)");
        const Stored reference = store(QStringLiteral("nowhere"), QStringLiteral("v"), QStringLiteral("n"));
        QVERIFY(!reference);
        // The error holds the code and text once; the words passed in choose only how the store is
        // named, Keyring or Keychain.
        QCOMPARE(reference.error().description(platform::PlatformWords::linuxDesktop()),
                 QStringLiteral("Keyring error -25291: No keyring service is available."));
        QCOMPARE(reference.error().description(platform::PlatformWords::macOS()),
                 QStringLiteral("Keychain error -25291: No keyring service is available."));
        // The index is written after the keyring has accepted the secret, so a failed save leaves
        // no entry pointing to nothing.
        QVERIFY(!QFile::exists(SetupSecretsStore::indexURL()));
    }

    // Its own CTest entry: it locks the private keyring for good, and no prompt can be shown here
    // to unlock it again (the prompt fails as a dismissed one does).
    void lockedKeyring()
    {
        if (qgetenv("ORVANTA_TEST_KEYRING") != "lock")
            QSKIP("runs in tst_SetupSecretsStore_locked-keyring");
        // Saved while the keyring is still unlocked, so that the loop below has an existing item
        // to update. The index this creates is removed next, because the loop checks that a failed
        // save writes none.
        QVERIFY(store(QStringLiteral("before-lock"), QStringLiteral("v"), QStringLiteral("n")));
        QFile::remove(SetupSecretsStore::indexURL());

        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        QVERIFY(service);
        SecretCollection* collection =
            secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
        QVERIFY(collection);
        // The list only borrows the collection. g_list_free() releases the node, and the
        // collection's own reference is dropped separately.
        GList* objects = g_list_append(nullptr, collection);
        // The call returns how many objects were locked, so 1 confirms that the collection really
        // is locked before the saves are tried.
        QCOMPARE(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1);
        g_list_free(objects);
        g_object_unref(collection);
        g_object_unref(service);

        // An item that exists (the update path) and one that does not (the add path). The window's
        // thread keeps running its events while the keyring tries its prompt.
        for (const QString& name : {QStringLiteral("before-lock"), QStringLiteral("after-lock")}) {
            int ticks = 0;
            // Declared after the counter, the timer is destroyed before it, so its handler cannot
            // touch a counter that is gone.
            QTimer ticker;
            connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
            ticker.start(1);
            const Stored reference = store(name, QStringLiteral("w"), QStringLiteral("n"));
            ticker.stop();
            // A save that blocked the thread inside libsecret would leave the counter at zero,
            // since a timer fires only while the event loop runs.
            QVERIFY(ticks > 0);
            QVERIFY(!reference);
            QCOMPARE(reference.error().description(platform::PlatformWords::linuxDesktop()),
                     QStringLiteral("Keyring error -128: The keyring was not unlocked."));
            QVERIFY(!QFile::exists(SetupSecretsStore::indexURL()));
        }
    }

    // Each row is a conversation: the statuses the keyring gives in turn, the calls the store must
    // make, and the text it ends with. As the rows show, -25300 from an update leads to an add,
    // while -34018 or -25291 on the synchronised attempt leads to a second attempt with the flag
    // false.
    void statusCodes_data()
    {
        QTest::addColumn<QList<KeychainStatus>>("answers");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("failure"); // empty: stored

        const QString u = QStringLiteral("update true"), uf = QStringLiteral("update false");
        const QString a = QStringLiteral("add true"), af = QStringLiteral("add false");
        QTest::addRow("updated") << QList{code(0)} << QStringList{u} << QString();
        QTest::addRow("added") << QList{code(-25300), code(0)} << QStringList{u, a} << QString();
        QTest::addRow("update not entitled, local update")
            << QList{code(-34018), code(0)} << QStringList{u, uf} << QString();
        // The longest path: the update finds nothing (-25300), the add is refused (-34018), the
        // local update finds nothing either (-25300), and the local add succeeds (0). Four
        // answers, four calls, and the secret counts as stored.
        QTest::addRow("add not entitled, local add")
            << QList{code(-25300), code(-34018), code(-25300), code(0)} << QStringList{u, a, uf, af} << QString();
        QTest::addRow("add without service, local add")
            << QList{code(-25300), code(-25291), code(-25300), code(0)} << QStringList{u, a, uf, af} << QString();
        // The local attempt is made even when there is no service, and its failure is the one
        // reported.
        QTest::addRow("no service at all")
            << QList{code(-25291, QStringLiteral("No keyring service is available.")),
                     code(-25291, QStringLiteral("No keyring service is available."))}
            << QStringList{u, uf} << QStringLiteral("Keyring error -25291: No keyring service is available.");
        // There is just one local round. A second -34018 ends the save, and without a text it
        // reads "Unknown".
        QTest::addRow("local add not entitled either")
            << QList{code(-25300), code(-34018), code(-25300), code(-34018)} << QStringList{u, a, uf, af}
            << QStringLiteral("Keyring error -34018: Unknown");
        // A dismissed prompt ends the save at once. Trying again locally would prompt a user who
        // has just declined.
        QTest::addRow("prompt dismissed")
            << QList{code(-128, QStringLiteral("The keyring was not unlocked."))} << QStringList{u}
            << QStringLiteral("Keyring error -128: The keyring was not unlocked.");
        // When both attempts fail, the later status is reported: -25308 here, not the -34018 that
        // led to the local attempt.
        QTest::addRow("locked")
            << QList{code(-34018), code(-25308, QStringLiteral("The keyring is locked."))} << QStringList{u, uf}
            << QStringLiteral("Keyring error -25308: The keyring is locked.");
        // A failure outside the codes that call for a local attempt is passed on with its own
        // text, even when it comes from the add.
        QTest::addRow("libsecret's own failure")
            << QList{code(-25300), code(-26276, QStringLiteral("Object does not exist at path"))} << QStringList{u, a}
            << QStringLiteral("Keyring error -26276: Object does not exist at path");
        QTest::addRow("a code without a text") << QList{code(-99)} << QStringList{u}
                                               << QStringLiteral("Keyring error -99: Unknown");
    }

    void statusCodes()
    {
        QFETCH(QList<KeychainStatus>, answers);
        QFETCH(QStringList, calls);
        QFETCH(QString, failure);
        ScriptedKeyring keyring;
        keyring.answers = answers;
        // The keyring is a local object, and waitFor() does not return until the coroutine has
        // finished with it.
        const Stored reference = QCoro::waitFor(SetupSecretsStore::storeGlobalSecret(
            QStringLiteral("scripted"), QStringLiteral("v"), QStringLiteral("n"), keyring));
        // The calls have to match in number, order and flag. The check after it makes sure no
        // scripted answer was left over, which would mean the store stopped early.
        QCOMPARE(keyring.calls, calls);
        QVERIFY(keyring.answers.isEmpty());
        // An empty text in the row stands for a save that has to succeed.
        if (failure.isEmpty()) {
            QVERIFY(reference);
            QCOMPARE(indexEntries().size(), 1);
            QCOMPARE(indexEntries().first().toObject().value(QStringLiteral("synced")), QJsonValue(true));
        } else {
            QVERIFY(!reference);
            QCOMPARE(reference.error().description(platform::PlatformWords::linuxDesktop()), failure);
            // The replacement is case-sensitive and changes only the leading words. A lower-case
            // "keyring" inside the message, as in "The keyring is locked.", stays the same on both
            // platforms.
            QCOMPARE(reference.error().description(platform::PlatformWords::macOS()),
                     QString(failure).replace(QStringLiteral("Keyring error"), QStringLiteral("Keychain error")));
            QVERIFY(!QFile::exists(SetupSecretsStore::indexURL()));
        }
    }
};

// Sets up a QCoreApplication without a GUI, enough for the event loop that timers and waitFor()
// need, so no display is required.
QTEST_GUILESS_MAIN(TestSetupSecretsStore)
#include "tst_SetupSecretsStore.moc"
