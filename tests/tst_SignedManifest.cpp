// Signed release manifests, as start-up meets them over a loopback server: a manifest is used only
// with a valid Ed25519 signature of its exact bytes and only when it is not older than a release
// accepted before; anything else leaves the built-in release in use with a notice. Keys and
// signatures are made here with OpenSSL; no private key exists outside the test's memory.

#include "AcceptedRelease.h"
#include "FileSystem.h"
#include "ManifestLoader.h"
#include "ManifestSignature.h"
#include "ResumeState.h"
#include "SetupPaths.h"
#include "SetupViewModel.h"
#include "TestHttpServer.h"

#include <QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <openssl/evp.h>

#include <memory>

using testsupport::Route;
using testsupport::TestHttpServer;

namespace {

// The signature's address is the manifest's own path with ".sig" appended. Start-up is given only
// the manifest URL, so a route at this path is reached only if the program derives the same name.
const QString manifestPath = QStringLiteral("/download/Orvanta-manifest.json");
const QString signaturePath = QStringLiteral("/download/Orvanta-manifest.json.sig");
// Compared as a whole string, so a change to the program's wording must be repeated here.
const QString unverifiedNotice = QStringLiteral("The release information could not be verified; the built-in release is used.");

// A fresh Ed25519 key pair.
class SigningKey
{
public:
    // Key generation returns null on failure and the constructor does not report it; initTestCase
    // checks isValid() before a test uses the key.
    SigningKey() : m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {}

    bool isValid() const { return m_key != nullptr; }

    // Returns the raw key bytes, or an empty array if OpenSSL fails. An empty key would switch
    // verification off in start-up, which is why initTestCase also checks the size.
    QByteArray publicKey() const
    {
        QByteArray raw(ManifestSignature::publicKeyBytes, '\0');
        size_t length = static_cast<size_t>(raw.size());
        // `length` goes in as the buffer's capacity and comes back as the number of bytes written.
        if (EVP_PKEY_get_raw_public_key(m_key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length) != 1)
            return {};
        raw.truncate(static_cast<qsizetype>(length));
        return raw;
    }

    // The signature file's content, as the publisher's recipe makes it (base64, no line break).
    QByteArray signatureFile(const QByteArray& message) const
    {
        const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        QByteArray signature(ManifestSignature::signatureBytes, '\0');
        size_t length = static_cast<size_t>(signature.size());
        // The digest argument is null because Ed25519 does its own hashing, and OpenSSL signs with
        // it only in one call over the whole message, not in pieces. A failure returns a null
        // array, which serve() would turn into a 404.
        if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key.get()) != 1 ||
            EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                           reinterpret_cast<const unsigned char*>(message.constData()), static_cast<size_t>(message.size())) != 1)
            return {};
        // 64 signature bytes become 88 base64 characters, ending in "==".
        return signature.left(static_cast<qsizetype>(length)).toBase64();
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key;
};

// The arguments go into the JSON unescaped, so they must hold no quotes or backslashes.
QByteArray payloadJson(const QByteArray& version, const QByteArray& variant, const QByteArray& summary)
{
    return "{\"url\":\"https://cdn.test/r/Orvanta-" + version + "-" + variant +
           ".pkg\",\"sizeBytes\":2000,\"sha256\":\"aa\",\"displayName\":\"" + variant + "\",\"summary\":\"" +
           summary + "\"}";
}

// The same version gives the same bytes on each call, so a signature made over one result also
// fits another. The line breaks belong to the signed bytes.
QByteArray manifestJson(const QByteArray& version)
{
    return "{\"version\":\"" + version + "\",\n \"full\":" + payloadJson(version, "full", "All of it.") +
           ",\n \"light\":" + payloadJson(version, "light", "Some of it.") + "}\n";
}

Route answer(int status, const QByteArray& body = {})
{
    Route route;
    route.status = status;
    route.body = body;
    return route;
}

// Looks through the requests the server has recorded for an exact path. init() makes a new server
// for each test and data row, so earlier requests do not count.
bool requested(const TestHttpServer& server, const QString& path)
{
    const auto requests = server.requests();
    return std::any_of(requests.begin(), requests.end(), [&](const auto& request) { return request.path == path; });
}

} // namespace

// Each test sets routes on the loopback server, runs start-up through a new SetupViewModel and
// compares the manifest and notice it ends with. What one start-up leaves for the next is the
// accepted version on disk; init() clears it between tests, while calls within one test build on
// it.
class tst_SignedManifest : public QObject
{
    Q_OBJECT

    // Serves `manifest` and, unless `signatureFile` is null, the signature file beside it (a null
    // one answers 404, as a site without signatures does).
    void serve(const QByteArray& manifest, const QByteArray& signatureFile)
    {
        m_server->setRoute(manifestPath, answer(200, manifest));
        // isNull(), not isEmpty(): QByteArray() means no file, whereas QByteArray("") is an empty
        // file answered with 200, and the two are separate rows below.
        m_server->setRoute(signaturePath, signatureFile.isNull() ? answer(404) : answer(200, signatureFile));
    }

    // Signs the very bytes it serves. A later call in the same test replaces both routes, as a new
    // release on the site would.
    void serveSigned(const QByteArray& version)
    {
        const QByteArray manifest = manifestJson(version);
        serve(manifest, m_key.signatureFile(manifest));
    }

    // An empty `publicKey` makes start-up take the manifest without verification.
    SetupViewModel::Environment environment(const QByteArray& publicKey) const
    {
        SetupViewModel::Environment env = SetupViewModel::defaultEnvironment();
        env.manifestURL = m_server->url(manifestPath);
        env.manifestPublicKey = publicKey;
        return env;
    }

    // Start-up as the program runs it; the manifest it ends with, and its notice.
    std::pair<PayloadManifest, std::optional<QString>> startUp(const QByteArray& publicKey) const
    {
        // A new model for each call, so a version remembered from an earlier call can only have
        // come from disk.
        SetupViewModel model(environment(publicKey));
        QCoro::waitFor(model.load());
        // Keeps the dereference below from running without a manifest; the caller gets a
        // default-constructed manifest and no notice.
        if (model.phase().kind != SetupViewModel::Phase::ready || !model.manifest())
            return {};
        return {*model.manifest(), model.errorMessage()};
    }

    // Start-up with the test key; whether the served manifest was the one used.
    bool startUpUses(const QByteArray& version)
    {
        // A matching version is not enough: a notice beside it also makes the result false.
        const auto [manifest, notice] = startUp(m_key.publicKey());
        if (manifest.version == QString::fromLatin1(version) && !notice)
            return true;
        // Only logged, since the result is false either way. It tells a fallback for some other
        // reason, such as a failed fetch, from a refusal by verification.
        if (manifest == ManifestLoader::fallback() && notice != unverifiedNotice)
            qWarning() << "unexpected notice:" << notice.value_or(QStringLiteral("(none)"));
        return false;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_key.isValid() && m_otherKey.isValid());
        QCOMPARE(m_key.publicKey().size(), ManifestSignature::publicKeyBytes);
    }

    void init()
    {
        // Removes the remembered version. Without this, the row that accepts 0.6.0 would make the
        // later 0.5.9 row count as older and be refused.
        QDir(SetupPaths::applicationSupport()).removeRecursively();
        m_server = std::make_unique<TestHttpServer>();
    }

    void cleanup() { m_server.reset(); }

    // Qt Test calls this before init(), when no server exists yet, so rows may use the keys but
    // not m_server.
    void onlyAVerifiedManifestIsUsed_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QByteArray>("signatureFile"); // null: none (404)
        QTest::addColumn<bool>("used");

        // Newer than the built-in 0.5.9, so in the rows that use it the signature alone decides.
        const QByteArray manifest = manifestJson("0.6.0");
        const QByteArray good = m_key.signatureFile(manifest);
        QTest::addRow("good signature") << manifest << good << true;
        QTest::addRow("good signature with a line break") << manifest << good + '\n' << true;
        // The 88 characters are filled up with blanks to exactly 1024 bytes, the largest size
        // accepted; the row with 1025 differs by one blank and is refused.
        QTest::addRow("good signature padded to 1 KiB") << manifest << good.leftJustified(1024, ' ') << true;
        QTest::addRow("signature over other bytes") << manifest << m_key.signatureFile(manifestJson("0.6.1")) << false;
        QByteArray changed = manifest;
        changed[changed.indexOf("All of it.")] = 'a'; // still a well-formed manifest
        QTest::addRow("manifest changed by one byte") << changed << good << false;
        QTest::addRow("no signature file") << manifest << QByteArray() << false;
        QTest::addRow("empty signature file") << manifest << QByteArray("") << false;
        QTest::addRow("good signature padded over 1 KiB") << manifest << good.leftJustified(1025, ' ') << false;
        // 100 copies of 88 characters make 8800 bytes.
        QTest::addRow("signature file of many KiB") << manifest << good.repeated(100) << false;
        QTest::addRow("signature by another key") << manifest << m_otherKey.signatureFile(manifest) << false;
        // The length stays 88, so only the character outside the base64 alphabet can give it away.
        QTest::addRow("signature not base64") << manifest << QByteArray(good).replace(10, 1, "!") << false;
        // 63 bytes encode to 84 characters of well-formed base64, so the decoded length is what
        // fails.
        QTest::addRow("signature cut short")
            << manifest << QByteArray::fromBase64(good).left(ManifestSignature::signatureBytes - 1).toBase64() << false;
        QTest::addRow("signature as raw bytes") << manifest << QByteArray::fromBase64(good) << false;
        // These signatures are good and the version decides: 0.5.8 and 0.4.99 are older than the
        // built-in 0.5.9, and the other four are not dotted decimals, so they cannot be ordered at
        // all.
        for (const char* version : {"0.5.8", "0.4.99", "0.6.0-beta", "0..6", "v0.6.0", ""}) {
            const QByteArray older = manifestJson(version);
            QTest::addRow("signed version \"%s\"", version) << older << m_key.signatureFile(older) << false;
        }
        // Equal is not older, so the built-in version itself passes.
        const QByteArray builtIn = manifestJson("0.5.9");
        QTest::addRow("signed version of the built-in release") << builtIn << m_key.signatureFile(builtIn) << true;
    }

    void onlyAVerifiedManifestIsUsed()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(QByteArray, signatureFile);
        QFETCH(bool, used);
        serve(manifest, signatureFile);
        const auto [inUse, notice] = startUp(m_key.publicKey());
        // Checked for refused rows too: it shows that start-up got as far as asking for the
        // signature, not that the manifest fetch failed.
        QVERIFY(requested(*m_server, signaturePath));
        if (used) {
            QCOMPARE(inUse, *PayloadManifest::decode(manifest));
            QVERIFY2(!notice, qPrintable(notice.value_or(QString())));
            // Start-up itself records the version it accepted; the test does not call remember()
            // here.
            QCOMPARE(AcceptedRelease::load(), std::optional(inUse.version));
        } else {
            QCOMPARE(inUse, ManifestLoader::fallback());
            QCOMPARE(notice, std::optional(unverifiedNotice));
            // init() emptied the folder, so a file here would mean that a refused manifest had
            // been recorded.
            QVERIFY(!QFileInfo::exists(AcceptedRelease::fileURL()));
        }
    }

    void anOlderReleaseIsRefusedAfterANewerOne()
    {
        serveSigned("0.6.0");
        QVERIFY(startUpUses("0.6.0"));
        QCOMPARE(AcceptedRelease::load(), std::optional(QStringLiteral("0.6.0")));
        // Newer than the built-in release, older than the one accepted.
        serveSigned("0.5.10");
        QVERIFY(!startUpUses("0.5.10"));
        // The recorded version itself is accepted again, so an unchanged site keeps working at the
        // next start.
        serveSigned("0.6.0");
        QVERIFY(startUpUses("0.6.0"));
        serveSigned("0.10.0");
        QVERIFY(startUpUses("0.10.0"));
        // 0.9 is older than 0.10: the parts are numbers, not text.
        serveSigned("0.9.0");
        QVERIFY(!startUpUses("0.9.0"));
        // The refused 0.9.0 has not lowered the record.
        QCOMPARE(AcceptedRelease::load(), std::optional(QStringLiteral("0.10.0")));
        // Beside the download record.
        QCOMPARE(QFileInfo(AcceptedRelease::fileURL()).absolutePath(), QFileInfo(ResumeState::stateURL()).absolutePath());
        QCOMPARE(*platform::fs::readWholeFile(AcceptedRelease::fileURL()), QByteArray("0.10.0\n"));
    }

    void aFailedFetchStillFallsBackToTheOlderBuiltInRelease()
    {
        serveSigned("0.7.0");
        QVERIFY(startUpUses("0.7.0"));
        // The signature route still answers; only the manifest is out of reach.
        m_server->setRoute(manifestPath, answer(503));
        const auto [inUse, notice] = startUp(m_key.publicKey());
        // The record says 0.7.0, yet the older built-in 0.5.9 is used: the record holds back
        // served manifests, not the fallback.
        QCOMPARE(inUse, ManifestLoader::fallback());
        // Only the start of the notice is compared; the text after it is left open.
        QVERIFY2(notice && notice->startsWith(QStringLiteral("Could not reach 127.0.0.1 — using embedded release info. ")),
                 qPrintable(notice.value_or(QString())));
        QCOMPARE(AcceptedRelease::load(), std::optional(QStringLiteral("0.7.0")));
    }

    void withoutAKeyTheManifestIsUsedAsServed()
    {
        // Would fail both checks if a key were set: 0.5.1 is older than the built-in release, and
        // the signature is by another key over other text.
        const QByteArray manifest = manifestJson("0.5.1");
        serve(manifest, m_otherKey.signatureFile("something else"));
        const auto [inUse, notice] = startUp(QByteArray());
        QCOMPARE(inUse, *PayloadManifest::decode(manifest));
        QVERIFY(!notice);
        QVERIFY(requested(*m_server, manifestPath));
        QVERIFY(!requested(*m_server, signaturePath));
        // An unverified version leaves no record, so it cannot hold back later releases.
        QVERIFY(!QFileInfo::exists(AcceptedRelease::fileURL()));
    }

    void theSignatureLiesBesideTheManifestURLNotWhereARedirectLed()
    {
        const QByteArray manifest = manifestJson("0.6.0");
        serve(manifest, m_key.signatureFile(manifest));
        Route moved;
        moved.redirectTo = m_server->url(QStringLiteral("/mirror/m.json")).toString();
        m_server->setRoute(manifestPath, moved);
        m_server->setRoute(QStringLiteral("/mirror/m.json"), answer(200, manifest));
        // Signed by the other key, so start-up would refuse the manifest if it took the signature
        // from the redirect's target.
        m_server->setRoute(QStringLiteral("/mirror/m.json.sig"), answer(200, m_otherKey.signatureFile(manifest)));
        QVERIFY(startUpUses("0.6.0"));
        QVERIFY(!requested(*m_server, QStringLiteral("/mirror/m.json.sig")));
    }

    void keyAndSignatureTextsDecodeStrictly_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("isKey");
        QTest::addColumn<bool>("decodes");
        const QByteArray key = m_key.publicKey().toBase64();
        QCOMPARE(key.size(), 44);
        QTest::addRow("key") << key << true << true;
        QTest::addRow("key with a line break") << key + '\n' << true << false;
        // Drops the last digit and the "=", then puts the "=" back: 43 characters, no longer a
        // multiple of four.
        QTest::addRow("key without its last digit") << key.chopped(2) + '=' << true << false;
        // 12 bytes encode to 16 characters without padding, so the joined text is valid base64 of
        // 44 bytes, the length of an Ed25519 key in DER. Only the raw 32 are accepted.
        QTest::addRow("key as DER") << QByteArray(12, 'A').toBase64() + key << true << false;
        const QByteArray signature = m_key.signatureFile("x");
        QTest::addRow("signature") << signature << false << true;
        QTest::addRow("signature between blanks") << "\r\n " + signature + " \t\n" << false << true;
        // The 88 characters are split into lines of 76 and 12. Line breaks are allowed in a
        // signature file but not in a key.
        QTest::addRow("signature wrapped as base64 does") << signature.left(76) + '\n' + signature.mid(76) + '\n' << false << true;
        QTest::addRow("signature with a stray character") << signature.left(40) + '.' + signature.mid(40) << false << false;
        // The first signature's "==" ends up in the middle of the text.
        QTest::addRow("two signatures") << signature + signature << false << false;
    }

    void keyAndSignatureTextsDecodeStrictly()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, isKey);
        QFETCH(bool, decodes);
        const auto decoded = isKey ? ManifestSignature::decodePublicKey(text) : ManifestSignature::decodeFile(text);
        // Only whether the text decodes is compared, not the resulting bytes.
        QCOMPARE(decoded.has_value(), decodes);
    }

    void versionsCompareAsDottedDecimals_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<int>("order"); // -1, 0, 1; 2: not comparable
        QTest::addRow("later patch, more digits") << "0.5.10" << "0.5.9" << 1;
        QTest::addRow("earlier minor") << "0.4.99" << "0.5.0" << -1;
        QTest::addRow("same") << "0.5.9" << "0.5.9" << 0;
        QTest::addRow("missing part is zero") << "1.0" << "1.0.0" << 0;
        QTest::addRow("extra part") << "1.0.0.1" << "1.0" << 1;
        QTest::addRow("leading zeros") << "01.002" << "1.2" << 0;
        // Both second parts exceed 2^64 and differ in the last digit, so a conversion to a 64-bit
        // integer could not tell them apart.
        QTest::addRow("beyond 64 bits") << "0.99999999999999999999999" << "0.99999999999999999999998" << 1;
        QTest::addRow("single part") << "2" << "1.99" << 1;
        // The last entry is written in Arabic-Indic digits, which Unicode counts as decimal
        // digits; only ASCII ones are accepted.
        for (const char* bad : {"", ".", "1.", ".1", "1..2", "1.2a", "-1", " 1", "1 ", "1,2", "v1", "1.2-beta", "١.٢"})
            QTest::addRow("\"%s\"", bad) << QString::fromUtf8(bad) << "1.0" << 2;
    }

    void versionsCompareAsDottedDecimals()
    {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(int, order);
        const auto forward = AcceptedRelease::compareVersions(left, right);
        // The swapped call also puts each malformed text on the right-hand side.
        const auto backward = AcceptedRelease::compareVersions(right, left);
        QCOMPARE(forward.has_value(), order != 2);
        QCOMPARE(backward.has_value(), order != 2);
        if (order == 2)
            return;
        // Reduced to its sign, so compareVersions() may return any negative or positive number.
        QCOMPARE(*forward < 0 ? -1 : *forward > 0 ? 1 : 0, order);
        QCOMPARE(*backward < 0 ? -1 : *backward > 0 ? 1 : 0, -order);
    }

    void rememberedVersionOnlyRises()
    {
        // init() has removed the folder, so remember() must also manage when it does not exist.
        AcceptedRelease::remember(QStringLiteral("0.6.0"));
        AcceptedRelease::remember(QStringLiteral("0.5.99"));
        // Text that is no version is ignored and does not disturb the record.
        AcceptedRelease::remember(QStringLiteral("not a version"));
        QCOMPARE(AcceptedRelease::load(), std::optional(QStringLiteral("0.6.0")));
        AcceptedRelease::remember(QStringLiteral("0.6.0.1"));
        QCOMPARE(AcceptedRelease::load(), std::optional(QStringLiteral("0.6.0.1")));
        // A file that holds no version is no record: the next accepted release replaces it.
        QVERIFY(platform::fs::writeFileAtomically(AcceptedRelease::fileURL(), "garbage").has_value());
        QVERIFY(!AcceptedRelease::load());
        AcceptedRelease::remember(QStringLiteral("0.5.9"));
        QCOMPARE(AcceptedRelease::load(), std::optional(QStringLiteral("0.5.9")));
    }

private:
    // Null outside the span from init() to cleanup(), unlike the keys, which last for the whole
    // run.
    std::unique_ptr<TestHttpServer> m_server;
    SigningKey m_key;
    SigningKey m_otherKey;
};

// The model's load needs an event loop but no display, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(tst_SignedManifest)
#include "tst_SignedManifest.moc"
