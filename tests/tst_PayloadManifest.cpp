// Decoding of the release manifest and the loader's fetch against a real loopback server.

#include "ManifestLoader.h"
#include "PayloadManifest.h"
#include "TestHttpServer.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTest>

#include <limits>

using namespace std::chrono_literals;
using testsupport::Route;
using testsupport::TestHttpServer;

namespace {

// sizeBytes is spliced in as raw JSON text, not as a number, so a test can pass null, a quoted
// string, 1e30 or digits beyond 64 bits. extra goes in just before the closing brace and must
// bring its own leading comma. name ends up in both the URL and displayName, which
// decodesGoodDocuments relies on to tell the two payloads apart.
QByteArray payloadJson(const QByteArray& name, const QByteArray& sizeBytes = "1000",
                       const QByteArray& extra = {})
{
    return "{\"url\":\"https://cdn.example.test/r/Orvanta-" + name + ".pkg\",\"sizeBytes\":" + sizeBytes +
           ",\"sha256\":\"abc\",\"displayName\":\"" + name + "\",\"summary\":\"s\"" + extra + "}";
}

// full and light are inserted unquoted, so a caller may put a value of the wrong type in place of
// a payload object. As in payloadJson, extra needs a leading comma.
QByteArray manifestJson(const QByteArray& full, const QByteArray& light = payloadJson("light"),
                        const QByteArray& extra = {})
{
    return "{\"version\":\"1.2.3\",\"full\":" + full + ",\"light\":" + light + extra + "}";
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot it is named after. Tests that need a server build their own as a local, so no routes carry
// over from one test or row to the next.
class TestPayloadManifest : public QObject
{
    Q_OBJECT

private slots:
    void decodesGoodDocuments_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("fullSize");
        // An invalid QVariant means the decoded notes must be absent; a valid one holds the
        // expected text.
        QTest::addColumn<QVariant>("fullNotes");

        QTest::addRow("plain") << manifestJson(payloadJson("full")) << qint64(1000) << QVariant();
        // For the optional notes key, null counts as absent. A null in a required key is an error,
        // as a row of rejectsBadDocuments shows.
        QTest::addRow("notes null") << manifestJson(payloadJson("full", "1000", ",\"notes\":null")) << qint64(1000)
                                    << QVariant();
        QTest::addRow("notes text") << manifestJson(payloadJson("full", "1000", ",\"notes\":\"a, b\"")) << qint64(1000)
                                    << QVariant(QStringLiteral("a, b"));
        // Unknown keys are tried at both levels: "extra" inside the full payload and "x" beside
        // version.
        QTest::addRow("unknown keys ignored")
            << manifestJson(payloadJson("full", "1000", ",\"extra\":[1,2]"), payloadJson("light"), ",\"x\":{}")
            << qint64(1000) << QVariant();
        // 2^63 - 1 has no exact double; the nearest one is 2^63, which no longer fits a qint64.
        // The row therefore passes only if the number is not taken through a double.
        QTest::addRow("largest 64-bit size") << manifestJson(payloadJson("full", "9223372036854775807"))
                                             << qint64(9223372036854775807LL) << QVariant();
        QTest::addRow("above 32 bits") << manifestJson(payloadJson("full", "42811488027")) << qint64(42811488027LL)
                                       << QVariant();
        // Decoding checks that the size is a whole number that fits 64 bits, not that it makes
        // sense as a size, so a negative one comes through unchanged.
        QTest::addRow("negative size") << manifestJson(payloadJson("full", "-5")) << qint64(-5) << QVariant();
        // The expected value comes from numeric_limits because C++ reads -9223372036854775808 as a
        // minus applied to 9223372036854775808, which is too large for a signed 64-bit literal.
        QTest::addRow("smallest 64-bit size") << manifestJson(payloadJson("full", "-9223372036854775808"))
                                              << std::numeric_limits<qint64>::min() << QVariant();
        // What counts is the value, not the spelling: a fraction of zero still makes a whole
        // number, and it must stay exact at the limit.
        QTest::addRow("largest size with a zero fraction") << manifestJson(payloadJson("full", "9223372036854775807.0"))
                                                           << std::numeric_limits<qint64>::max() << QVariant();
        // The digits before the exponent are ten times the smallest qint64 and do not fit 64 bits
        // by themselves. The range may be judged only after the exponent is applied, which gives
        // exactly -2^63.
        QTest::addRow("smallest size with an exponent") << manifestJson(payloadJson("full", "-92233720368547758080e-1"))
                                                        << std::numeric_limits<qint64>::min() << QVariant();
        QTest::addRow("exponent") << manifestJson(payloadJson("full", "1.5E3")) << qint64(1500) << QVariant();
        // This is 2^53 + 1, the first whole number a double cannot hold; going through one would
        // give 9007199254740992.
        QTest::addRow("above 2^53, exactly") << manifestJson(payloadJson("full", "9007199254740993"))
                                             << qint64(9007199254740993LL) << QVariant();
    }

    void decodesGoodDocuments()
    {
        QFETCH(QByteArray, json);
        QFETCH(qint64, fullSize);
        QFETCH(QVariant, fullNotes);
        const auto manifest = PayloadManifest::decode(json);
        // error() may be read only when there is no value, so the message falls back to an empty
        // string on success. A failed check returns from the slot, so the dereferences below are
        // reached only with a decoded manifest.
        QVERIFY2(manifest.has_value(), qPrintable(manifest ? QString() : manifest.error().description()));
        QCOMPARE(manifest->version, QStringLiteral("1.2.3"));
        QCOMPARE(manifest->full.sizeBytes, fullSize);
        QCOMPARE(manifest->full.url, QUrl(QStringLiteral("https://cdn.example.test/r/Orvanta-full.pkg")));
        // Presence is compared first, so that notes is dereferenced below only when it is known to
        // hold text.
        QCOMPARE(manifest->full.notes.has_value(), fullNotes.isValid());
        if (fullNotes.isValid())
            QCOMPARE(*manifest->full.notes, fullNotes.toString());
        QCOMPARE(manifest->light.displayName, QStringLiteral("light"));
    }

    void rejectsBadDocuments_data()
    {
        QTest::addColumn<QByteArray>("json");
        // Text the error description must contain, usually the offending key. A
        // default-constructed QString is contained in any description, so those rows check just
        // the error's domain.
        QTest::addColumn<QString>("mentions");

        // Complete except for sha256, so that the missing key is the sole reason for the refusal
        // when this stands in as the light payload.
        const QByteArray noSha =
            "{\"url\":\"https://h/x.pkg\",\"sizeBytes\":1,\"displayName\":\"d\",\"summary\":\"s\"}";
        QTest::addRow("not JSON") << QByteArray("<html>404</html>") << QString();
        QTest::addRow("empty body") << QByteArray() << QString();
        QTest::addRow("array at top") << QByteArray("[]") << QString();
        // Built by hand because manifestJson always writes version and both payloads.
        QTest::addRow("missing version") << QByteArray("{\"full\":" + payloadJson("f") + ",\"light\":" +
                                                       payloadJson("l") + "}")
                                         << QStringLiteral("version");
        QTest::addRow("missing light") << QByteArray("{\"version\":\"1\",\"full\":" + payloadJson("f") + "}")
                                       << QStringLiteral("light");
        QTest::addRow("missing sha256 in light") << manifestJson(payloadJson("full"), noSha) << QStringLiteral("sha256");
        QTest::addRow("null required key") << manifestJson(payloadJson("full", "null")) << QStringLiteral("sizeBytes");
        QTest::addRow("size as fraction") << manifestJson(payloadJson("full", "1.5")) << QStringLiteral("sizeBytes");
        QTest::addRow("size as string") << manifestJson(payloadJson("full", "\"1000\"")) << QStringLiteral("sizeBytes");
        // One past the largest accepted size. As doubles, this and 2^63 - 1 are the same number,
        // yet one must be refused and the other accepted.
        QTest::addRow("size 2^63") << manifestJson(payloadJson("full", "9223372036854775808"))
                                   << QStringLiteral("sizeBytes");
        QTest::addRow("size far too large") << manifestJson(payloadJson("full", "1e30")) << QStringLiteral("sizeBytes");
        // A double would round this to -2^63, which is a valid size, and so hide the overflow.
        QTest::addRow("size just below -2^63") << manifestJson(payloadJson("full", "-9223372036854775809"))
                                               << QStringLiteral("sizeBytes");
        QTest::addRow("size far below -2^63") << manifestJson(payloadJson("full", "-1e30")) << QStringLiteral("sizeBytes");
        // Above 2^53 neighbouring doubles are 2 apart, so the .5 would vanish and the number would
        // look whole.
        QTest::addRow("fraction a double would round away")
            << manifestJson(payloadJson("full", "9007199254740993.5")) << QStringLiteral("sizeBytes");
        // Dropping the fraction would land on the smallest valid qint64, so the fraction has to be
        // noticed before the range is judged.
        QTest::addRow("fraction just below -2^63")
            << manifestJson(payloadJson("full", "-9223372036854775808.5")) << QStringLiteral("sizeBytes");
        // 15e-1 is 1.5. A negative exponent is fine in itself, as the good row ending in e-1
        // shows; what matters is whether a fraction remains.
        QTest::addRow("negative exponent leaving a fraction") << manifestJson(payloadJson("full", "15e-1"))
                                                              << QStringLiteral("sizeBytes");
        QTest::addRow("version as number") << QByteArray("{\"version\":1,\"full\":" + payloadJson("f") +
                                                         ",\"light\":" + payloadJson("l") + "}")
                                           << QStringLiteral("version");
        QTest::addRow("full as string") << manifestJson("\"full\"") << QStringLiteral("full");
        QTest::addRow("notes as number") << manifestJson(payloadJson("full", "1", ",\"notes\":3"))
                                         << QStringLiteral("notes");
        // The space in the host makes the URL invalid. The description must quote the offending
        // text, not just name the key.
        QTest::addRow("url that does not parse")
            << manifestJson("{\"url\":\"https://exa mple.test/x.pkg\",\"sizeBytes\":1,\"sha256\":\"a\","
                            "\"displayName\":\"d\",\"summary\":\"s\"}")
            << QStringLiteral("exa mple");
        QTest::addRow("empty url") << manifestJson("{\"url\":\"\",\"sizeBytes\":1,\"sha256\":\"a\","
                                                   "\"displayName\":\"d\",\"summary\":\"s\"}")
                                   << QString();
        // The payload is complete but for the case of one key. The search for "url" is
        // case-sensitive too, so a description that mentioned just "URL" would not pass.
        QTest::addRow("keys are case-sensitive")
            << manifestJson("{\"URL\":\"https://h/x.pkg\",\"sizeBytes\":1,\"sha256\":\"a\",\"displayName\":\"d\","
                            "\"summary\":\"s\"}")
            << QStringLiteral("url");
    }

    void rejectsBadDocuments()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, mentions);
        const auto manifest = PayloadManifest::decode(json);
        QVERIFY(!manifest.has_value());
        QCOMPARE(manifest.error().domain(), SetupError::Domain::Decoding);
        QVERIFY2(manifest.error().description().contains(mentions), qPrintable(manifest.error().description()));
    }

    // Encodes the embedded manifest, decodes the result and compares by value, once with notes in
    // both payloads and once with the light notes removed from a copy.
    void roundTripsThroughItsJsonForm()
    {
        const PayloadManifest& fallback = ManifestLoader::fallback();
        const auto again = PayloadManifest::decode(fallback.encode());
        QVERIFY(again.has_value());
        QCOMPARE(*again, fallback);
        PayloadManifest withoutNotes = fallback;
        withoutNotes.light.notes.reset();
        // decode takes null for absent, so the round trip below could not tell an omitted key from
        // one written as null. The encoded text is searched for that reason.
        QVERIFY(!withoutNotes.encode().contains("\"notes\":null"));
        QCOMPARE(*PayloadManifest::decode(withoutNotes.encode()), withoutNotes);
    }

    // Pins the embedded release. Moving the fallback to another release means changing the
    // version, both sizes and both paths here along with it.
    void embeddedFallbackIsTheKnownRelease()
    {
        const PayloadManifest& m = ManifestLoader::fallback();
        QCOMPARE(m.version, QStringLiteral("0.5.9"));
        QCOMPARE(m.full.sizeBytes, qint64(42811488027LL));
        QCOMPARE(m.light.sizeBytes, qint64(16451827836LL));
        QCOMPARE(m.full.url.path(), QStringLiteral("/orvanta-releases/Orvanta-0.5.9-full.pkg"));
        QCOMPARE(m.light.url.path(), QStringLiteral("/orvanta-releases/Orvanta-0.5.9-light.pkg"));
        QCOMPARE(m.full.url.host(), m.light.url.host());
        QCOMPARE(m.full.summary, QStringLiteral("All models bundled — installs fully offline."));
        QCOMPARE(m.light.summary, QStringLiteral("Smaller install — chat models download on first launch."));
        for (const auto* p : {&m.full, &m.light}) {
            QVERIFY(p->notes.has_value());
            // A SHA-256 digest is 32 bytes, hence 64 hex digits; the next check holds them to
            // lower case.
            QCOMPARE(p->sha256.size(), 64);
            QCOMPARE(p->sha256, p->sha256.toLower());
        }
        QCOMPARE(ManifestLoader::manifestURL().path(), QStringLiteral("/download/Orvanta-manifest.json"));
        QVERIFY(!ManifestLoader::manifestURL().hasQuery());
    }

    void badResponseNamesTheManifestUrl()
    {
        const SetupError e = ManifestLoader::ManifestError::make(ManifestLoader::ManifestError::badResponse,
                                                                 ManifestLoader::manifestURL());
        QCOMPARE(e.description(), QStringLiteral("The release manifest returned an invalid response from ") +
                                      ManifestLoader::manifestURL().toString() + u'.');
        // Two errors made separately from the same code and URL must compare equal, so equality
        // goes by content.
        QCOMPARE(e, ManifestLoader::ManifestError::make(ManifestLoader::ManifestError::badResponse,
                                                        ManifestLoader::manifestURL()));
    }

    void fetchFromLoopbackServer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // Expected error domain as an int, so that -1 can stand for a successful fetch.
        QTest::addColumn<int>("domain");

        const QByteArray good = manifestJson(payloadJson("full"));
        QTest::addRow("200 good") << 200 << good << -1;
        QTest::addRow("200 garbage") << 200 << QByteArray("not json") << int(SetupError::Domain::Decoding);
        // Success statuses other than 200 are refused as well, even when the body would decode.
        QTest::addRow("201 good body") << 201 << good << int(SetupError::Domain::Manifest);
        QTest::addRow("204") << 204 << QByteArray() << int(SetupError::Domain::Manifest);
        // The status outranks the body: a manifest that would decode is still refused when it
        // arrives with a 404.
        QTest::addRow("404 with JSON body") << 404 << good << int(SetupError::Domain::Manifest);
        QTest::addRow("500") << 500 << QByteArray("oops") << int(SetupError::Domain::Manifest);
    }

    void fetchFromLoopbackServer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, domain);
        TestHttpServer server;
        Route route;
        route.status = status;
        route.body = body;
        server.setRoute(QStringLiteral("/download/Orvanta-manifest.json"), route);
        const QUrl url = server.url(QStringLiteral("/download/Orvanta-manifest.json"));
        // waitFor runs an event loop until the coroutine finishes, so the slot can be written as
        // straight-line code while the network traffic goes on.
        const auto result = QCoro::waitFor(ManifestLoader::fetch(url));
        if (domain < 0) {
            QVERIFY(result.has_value());
            QCOMPARE(result->version, QStringLiteral("1.2.3"));
            return;
        }
        QVERIFY(!result.has_value());
        QCOMPARE(int(result.error().domain()), domain);
        // Manifest errors end with the address that was asked and a full stop, the form
        // badResponseNamesTheManifestUrl spells out.
        if (domain == int(SetupError::Domain::Manifest))
            QVERIFY(result.error().description().endsWith(url.toString() + u'.'));
    }

    // What counts against the time-out is silence, not the length of the whole transfer.
    void fetchGivesUpOnlyWithoutProgress_data()
    {
        QTest::addColumn<qint64>("stallAfter");
        QTest::addColumn<qint64>("bytesPerSecond");
        QTest::addColumn<bool>("arrives");
        QTest::addRow("silent after the headers") << qint64(0) << qint64(0) << false;
        QTest::addRow("silent after part of the body") << qint64(100) << qint64(0) << false;
        // The body is 278 bytes, so at 400 bytes per second it takes about 0.7 seconds, more than
        // twice the 300 ms time-out used below, with no long gap in between.
        QTest::addRow("slow but steady, longer than the time-out") << qint64(-1) << qint64(400) << true;
    }

    void fetchGivesUpOnlyWithoutProgress()
    {
        QFETCH(qint64, stallAfter);
        QFETCH(qint64, bytesPerSecond);
        QFETCH(bool, arrives);
        TestHttpServer server;
        Route route;
        route.body = manifestJson(payloadJson("full"));
        route.stallAfterBytes = stallAfter;
        route.bytesPerSecond = bytesPerSecond;
        server.setRoute(QStringLiteral("/m.json"), route);
        QElapsedTimer clock;
        clock.start();
        const auto result = QCoro::waitFor(ManifestLoader::fetch(server.url(QStringLiteral("/m.json")), 300ms));
        QCOMPARE(result.has_value(), arrives);
        if (arrives) {
            // Shows that the transfer really outlasted the time-out; without this, a server that
            // sent everything at once would pass too.
            QVERIFY(clock.elapsed() > 300);
            return;
        }
        QCOMPARE(result.error().domain(), SetupError::Domain::Transport);
        // The 300 ms passed to fetch appear in the message as 0.3 seconds.
        QCOMPARE(result.error().description(), QStringLiteral("No data arrived for 0.3 seconds; the request was given up."));
    }

    // A 200 answer whose body stops short of its announced length is a failed transfer, not a
    // document that does not decode.
    void bodyCutOffIsATransportError()
    {
        TestHttpServer server;
        Route route;
        route.body = manifestJson(payloadJson("full"));
        // The body is 278 bytes long, so the connection drops partway through it and the message
        // should read "40 of 278 bytes".
        route.dropAfterBytes = 40;
        server.setRoute(QStringLiteral("/m.json"), route);
        const auto result = QCoro::waitFor(ManifestLoader::fetch(server.url(QStringLiteral("/m.json"))));
        QVERIFY(!result.has_value());
        QCOMPARE(result.error().domain(), SetupError::Domain::Transport);
        QCOMPARE(result.error().description(),
                 QStringLiteral("The connection ended before the whole answer arrived (40 of %1 bytes).").arg(route.body.size()));
    }

    // A manifest is small: a huge answer is given up once it passes the bound.
    void oversizedAnswerIsNotRead()
    {
        TestHttpServer server;
        Route route;
        // The padding alone is as long as the bound, so the rest of the document pushes the body
        // past it. The result is still valid JSON with one unknown key, which decode ignores, so
        // size is the only ground for refusal.
        route.body = manifestJson(payloadJson("full"), payloadJson("light"),
                                  ",\"padding\":\"" + QByteArray(ManifestLoader::maximumBytes, 'p') + "\"");
        server.setRoute(QStringLiteral("/m.json"), route);
        const auto result = QCoro::waitFor(ManifestLoader::fetch(server.url(QStringLiteral("/m.json"))));
        QVERIFY(!result.has_value());
        QCOMPARE(result.error().domain(), SetupError::Domain::Transport);
        // Other failures share the Transport domain; finding the bound in the text shows that this
        // one is about size.
        QVERIFY2(result.error().description().contains(QString::number(ManifestLoader::maximumBytes)),
                 qPrintable(result.error().description()));
    }

    // The bound is the largest answer read, and reading stops one byte past it.
    void answerOfExactlyTheBoundIsRead()
    {
        TestHttpServer server;
        const auto padded = [](qsizetype padding) {
            return manifestJson(payloadJson("full"), payloadJson("light"),
                                ",\"padding\":\"" + QByteArray(padding, 'p') + "\"");
        };
        Route route;
        // Each 'p' adds exactly one byte, so the padding needed is the bound minus the size of the
        // document with empty padding. The next line checks that sum before the fetch relies on
        // it.
        route.body = padded(ManifestLoader::maximumBytes - padded(0).size());
        QCOMPARE(route.body.size(), ManifestLoader::maximumBytes);
        server.setRoute(QStringLiteral("/m.json"), route);
        QVERIFY(QCoro::waitFor(ManifestLoader::fetch(server.url(QStringLiteral("/m.json")))).has_value());

        // The body ends in a quote and a brace, so two from the end is still inside the padding
        // string. The document stays valid JSON and is one byte over the bound, which leaves
        // length as the reason it fails.
        route.body.insert(route.body.size() - 2, 'p');
        server.setRoute(QStringLiteral("/m.json"), route);
        QVERIFY(!QCoro::waitFor(ManifestLoader::fetch(server.url(QStringLiteral("/m.json")))).has_value());
    }

    void fetchFollowsRedirects()
    {
        TestHttpServer server;
        Route moved;
        // The target is a full URL on the same server. The manifest there is the one this test
        // provides, so a result with a value means the redirect was followed.
        moved.redirectTo = server.url(QStringLiteral("/real.json")).toString();
        server.setRoute(QStringLiteral("/download/Orvanta-manifest.json"), moved);
        Route real;
        real.body = manifestJson(payloadJson("full"));
        server.setRoute(QStringLiteral("/real.json"), real);
        const auto result = QCoro::waitFor(ManifestLoader::fetch(server.url(QStringLiteral("/download/Orvanta-manifest.json"))));
        QVERIFY(result.has_value());
    }

    void fetchWithoutServerIsATransportError()
    {
        // The inner scope starts a server just to learn a free port, then destroys it at the
        // closing brace. The fetch below must come after that, when nothing of this test listens
        // on the port any more.
        quint16 port;
        {
            TestHttpServer closed;
            port = closed.port();
        }
        const auto result = QCoro::waitFor(
            ManifestLoader::fetch(QUrl(QStringLiteral("http://127.0.0.1:%1/download/Orvanta-manifest.json").arg(port))));
        QVERIFY(!result.has_value());
        QCOMPARE(result.error().domain(), SetupError::Domain::Transport);
        QVERIFY(!result.error().description().isEmpty());
    }
};

// The guiless main creates a QCoreApplication, which gives the network code its event loop without
// needing a display. The moc include after it is required because the Q_OBJECT class is defined in
// a .cpp file.
QTEST_GUILESS_MAIN(TestPayloadManifest)
#include "tst_PayloadManifest.moc"
