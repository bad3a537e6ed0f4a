// The window on an offscreen display, with the model put into chosen states: which screen each
// phase shows, the texts and figures on it, which action each button and Return starts, the
// custom fields, the installer log's scrolling and the header's version.

#include "DesktopFonts.h"
#include "LogoPicture.h"
#include "ManifestLoader.h"
#include "SetupPaths.h"
#include "SetupPresenter.h"
#include "SetupViewModelStage.h"
#include "OpenedWindow.h"
#include "SetupWindow.h"
#include "TestHttpServer.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>

#include <functional>
#include <memory>

Q_IMPORT_QML_PLUGIN(OrvantaSetupPlugin)

using Phase = SetupViewModel::Phase;
using Selection = SetupViewModel::PayloadSelection;
using LocalStatus = SetupViewModel::LocalPayloadStatus;
using Profile = SetupViewModel::SystemProfile;

namespace {

// A release whose Full package no disk holds: "Download" fails at its free-space check at once,
// without any transfer.
constexpr qint64 hugeBytes = 1000000000000000000LL;

SetupViewModel::Environment offline()
{
    SetupViewModel::Environment environment = SetupViewModel::defaultEnvironment();
    environment.manifestURL = QUrl(QStringLiteral("http://127.0.0.1:9/download/Orvanta-manifest.json"));
    return environment;
}

void collect(QQuickItem* item, QList<QQuickItem*>& into)
{
    into.append(item);
    for (QQuickItem* child : item->childItems())
        collect(child, into);
}

// The share of an item's pixels in a frame that are the accent colour.
double accentShare(const QImage& frame, const QQuickItem* item)
{
    const qreal ratio = frame.devicePixelRatio();
    const QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const QColor accent(255, 46, 135);
    int tinted = 0;
    int all = 0;
    for (int y = int(area.top() * ratio); y < int(area.bottom() * ratio); ++y) {
        for (int x = int(area.left() * ratio); x < int(area.right() * ratio); ++x) {
            const QColor pixel = frame.pixelColor(x, y);
            ++all;
            if (std::abs(pixel.red() - accent.red()) < 40 && std::abs(pixel.green() - accent.green()) < 40 &&
                std::abs(pixel.blue() - accent.blue()) < 40)
                ++tinted;
        }
    }
    return all == 0 ? 0.0 : double(tinted) / all;
}

struct SetupWindowFixture
{
    SetupViewModelStage stage;
    SetupViewModel model{stage.environment(offline())};
    QQmlEngine engine;
    QQuickWindow* window = nullptr;

    explicit SetupWindowFixture(bool runsStartUp = false) { open(runsStartUp); }
    explicit SetupWindowFixture(SetupViewModel::Environment environment) : model(stage.environment(std::move(environment)))
    {
        open(true);
    }

    void open(bool runsStartUp)
    {
        QString errors;
        window = openedWindow(engine, &model, runsStartUp, &errors);
        if (!window)
            qFatal("window: %s", qPrintable(errors));
        QObject::connect(&engine, &QQmlEngine::quit, &engine, [this] { engine.setProperty("quitAsked", true); });
        window->show();
        window->requestActivate();
        if (!QTest::qWaitForWindowActive(window))
            qFatal("the window did not become active");
    }

    ~SetupWindowFixture() { delete window; }

    QList<QQuickItem*> items() const
    {
        QList<QQuickItem*> all;
        collect(window->contentItem(), all);
        return all;
    }

    // The visible texts of the window (labels, fields, buttons).
    QStringList texts() const
    {
        QStringList found;
        for (QQuickItem* item : items()) {
            if (!item->isVisible())
                continue;
            const QVariant text = item->property("text");
            if (text.isValid() && !text.toString().isEmpty())
                found.append(text.toString());
        }
        return found;
    }

    bool shows(const QString& text) const { return texts().contains(text); }

    QQuickItem* visibleItem(const char* property, const QString& value) const
    {
        for (QQuickItem* item : items()) {
            if (item->isVisible() && item->property(property).toString() == value)
                return item;
        }
        return nullptr;
    }

    QQuickItem* button(const QString& text) const
    {
        for (QQuickItem* item : items()) {
            if (item->isVisible() && isButton(item) && item->property("text").toString() == text)
                return item;
        }
        return nullptr;
    }

    // Our own buttons, and those of the controls library (in the quit question).
    static bool isButton(const QQuickItem* item)
    {
        return item->inherits("QQuickAbstractButton") || QByteArray(item->metaObject()->className()).startsWith("SetupButton_QML");
    }

    void click(QQuickItem* item)
    {
        QVERIFY(item);
        // Let a window that just grew lay its screen out before aiming at it.
        QTest::qWait(50);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    }

    bool press(const QString& text)
    {
        QQuickItem* found = button(text);
        if (!found)
            return false;
        click(found);
        return true;
    }

    void pressReturn() { QTest::keyClick(window, Qt::Key_Return); }

    void type(const QString& text)
    {
        for (const QChar c : text)
            QTest::keyClick(window, c.toLatin1());
    }

    void setExpanded(const QString& group)
    {
        QObject* found = window->findChild<QObject*>(group);
        QVERIFY2(found, qPrintable(group));
        found->setProperty("expanded", true);
    }
};

// What only one screen shows, so that seeing it names the screen.
const QList<std::pair<Phase::Case, QString>>& screenMarks()
{
    static const QList<std::pair<Phase::Case, QString>> marks{
        {Phase::loading, QStringLiteral("Checking for release information…")},
        {Phase::ready, QStringLiteral("Advanced: custom package URL")},
        {Phase::downloading, QStringLiteral("Pause")},
        {Phase::paused, QStringLiteral("Download paused")},
        {Phase::verifying, QStringLiteral("Verifying integrity (SHA-256)…")},
        {Phase::verified, QStringLiteral("Download verified")},
        {Phase::installing, QStringLiteral("Show installer log")},
        {Phase::installed, QStringLiteral("Orvanta is installed")},
        {Phase::onlineModelSetup, QStringLiteral("Connect a model source (optional)")},
        {Phase::failed, QStringLiteral("Something went wrong")},
    };
    return marks;
}

// A complete package of `bytes` bytes lying in the payloads folder for the Full package of the
// staged manifest, found by the model's own check.
void placeCompletePackage(SetupWindowFixture& w, qint64 bytes)
{
    w.stage.typicalChoice().manifest(SetupViewModelStage::manifest(QStringLiteral("1.4.2"), bytes, bytes));
    const QString file = SetupPaths::payloadFile(w.model.manifest()->full.url);
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile package(file);
    QVERIFY(package.open(QIODevice::WriteOnly));
    QVERIFY(package.resize(bytes));
    package.close();
    QCoro::waitFor(w.model.refreshLocalPayloadStatus());
}


// What a screen reader is told about an item.
struct Spoken
{
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    bool password = false;
};

Spoken spoken(QQuickItem* item)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item);
    if (!face)
        return {};
    // The accessible name of a password field cannot be read back (Qt keeps it from everyone
    // but the screen reader's own interface).
    const bool password = item->inherits("QQuickTextInput") && item->property("echoMode").toInt() == 2;
    return {face->role(), face->text(QAccessible::Name), password};
}

// Roles of the things a user operates; each must be reachable with Tab while enabled. (A segment
// of a segmented control is chosen with the arrow keys inside its one Tab stop.)
bool operated(QAccessible::Role role)
{
    static const QList<QAccessible::Role> roles{QAccessible::Button, QAccessible::RadioButton, QAccessible::CheckBox,
                                                QAccessible::ComboBox, QAccessible::EditableText, QAccessible::PageTabList};
    return roles.contains(role);
}

// Roles that report state; each must have a name.
bool reporting(QAccessible::Role role)
{
    static const QList<QAccessible::Role> roles{QAccessible::StaticText, QAccessible::Heading, QAccessible::StatusBar,
                                                QAccessible::ProgressBar, QAccessible::Animation, QAccessible::Graphic,
                                                QAccessible::List};
    return roles.contains(role);
}

// Whether the item takes clicks itself (a mouse area or tap handler filling it, a text field, a
// button of the controls library): then it is something the user operates.
bool takesClicks(QQuickItem* item)
{
    if (item->inherits("QQuickTextInput") || item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox"))
        return true;
    for (QQuickItem* child : item->childItems()) {
        if (child->inherits("QQuickMouseArea") && child->width() >= item->width() && child->height() >= item->height())
            return true;
    }
    return false;
}

} // namespace

class TestSetupWindow : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QDir(SetupPaths::applicationSupport()).removeRecursively();
    }

    void eachPhaseShowsItsScreenAndOnlyIt()
    {
        SetupWindowFixture w;
        w.stage.typicalChoice();
        for (const auto& [phase, mark] : screenMarks()) {
            w.stage.phase(phase == Phase::failed ? Phase::failedWith(QString()) : Phase{phase});
            const QStringList shown = w.texts();
            for (const auto& [other, otherMark] : screenMarks())
                QCOMPARE(shown.contains(otherMark), other == phase);
        }
    }

    void downloadFigures_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<double>("speed");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<double>("barValue");

        // No speed and no remaining time are shown before there is a figure for them.
        QTest::addRow("nothing known yet") << qint64(0) << qint64(0) << 0.0 << QStringList{"Zero KB of a size not known yet", "0%"} << 0.0;
        QTest::addRow("bytes arriving, no speed measured yet")
            << qint64(10500000) << qint64(400000000) << 0.0 << QStringList{"10.5 MB of 400 MB", "2%"} << 0.02625;
        QTest::addRow("size unknown, bytes arriving") << qint64(5000) << qint64(0) << 999.9
                                                      << QStringList{"5 KB of a size not known yet", "0%", "Speed: 999 bytes/s"} << 0.0;
        QTest::addRow("under way") << qint64(18267000000LL) << qint64(42811488027LL) << 48200000.0
                                   << QStringList{"18.27 GB of 42.81 GB", "42%", "Speed: 48.2 MB/s", "Remaining: 08:29"} << 0.4266;
        QTest::addRow("past the expected size") << qint64(1050) << qint64(1000) << 10.0
                                                << QStringList{"1 KB of 1 KB", "105%", "Speed: 10 bytes/s", "Remaining: —"} << 1.0;
    }

    void downloadFigures()
    {
        QFETCH(qint64, bytes);
        QFETCH(qint64, expected);
        QFETCH(double, speed);
        QFETCH(QStringList, texts);
        QFETCH(double, barValue);

        SetupWindowFixture w;
        w.stage.typicalChoice().download(bytes, expected, speed).phase({Phase::downloading});
        const QStringList shown = w.texts();
        for (const QString& text : texts)
            QVERIFY2(shown.contains(text), qPrintable(text + QStringLiteral(" not in ") + shown.join(u'|')));
        for (const QString& text : shown) {
            if (text.startsWith(QStringLiteral("Speed:")) || text.startsWith(QStringLiteral("Remaining:")))
                QVERIFY2(texts.contains(text), qPrintable(text));
        }
        QQuickItem* bar = w.visibleItem("objectName", QStringLiteral("downloadBar"));
        QVERIFY(bar);
        // The bar is drawn at the nearer end for values past it.
        QVERIFY(qAbs(bar->property("position").toDouble() - barValue) < 0.001);
    }

    void retryLineReplacesTheFiguresWhileTheTransferFails()
    {
        SetupWindowFixture w;
        const QDateTime next = QDateTime::currentDateTime().addSecs(30);
        w.stage.typicalChoice().download(100, 1000, 2000).phase({Phase::downloading});
        QVERIFY(w.shows(QStringLiteral("Speed: 2 KB/s")));
        w.stage.retrying(QStringLiteral("curl: (7) Failed to connect to 127.0.0.1 port 9."), 3, next);
        const QString line = QStringLiteral("curl: (7) Failed to connect to 127.0.0.1 port 9 — trying again at ") +
                             next.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(" (attempt 4).");
        QVERIFY2(w.shows(line), qPrintable(w.texts().join(u'|')));
        QVERIFY(!w.shows(QStringLiteral("Speed: 2 KB/s")));
        // Bytes flow again: the attempt count is back at 0 and the figures return.
        w.stage.retrying(QString(), 0, QDateTime());
        QVERIFY(!w.shows(line));
        QVERIFY(w.shows(QStringLiteral("Speed: 2 KB/s")));
    }

    void choiceScreenTexts()
    {
        SetupWindowFixture w;
        w.stage.phase({Phase::ready});
        QVERIFY(w.shows(QStringLiteral("Choose an installer")));
        QVERIFY(!w.shows(QStringLiteral("Memory")));
        QCOMPARE(w.texts().count(QStringLiteral("—")), 2); // both cards without a manifest
        QVERIFY(!w.shows(QStringLiteral("v1.4.2")));

        w.stage.typicalChoice().profile(Profile{17179869184LL, 42811488027LL + 1073741824LL - 1});
        QVERIFY(w.shows(platform::PlatformWords::current().recommendedHeading));
        QVERIFY(w.shows(QStringLiteral("17.18 GB"))); // memory in the same decimal units as the disk
        QVERIFY(w.shows(QStringLiteral("v1.4.2")));
        QVERIFY(w.shows(QStringLiteral("Not enough free disk space. You need at least 43.89 GB available.")));
        w.stage.profile(Profile{17179869184LL, 42811488027LL + 1073741824LL});
        QVERIFY(!w.shows(QStringLiteral("Not enough free disk space. You need at least 43.89 GB available.")));

        w.stage.localPayload(LocalStatus{LocalStatus::complete, 5000000000LL, 5000000000LL});
        QVERIFY(w.shows(QStringLiteral("A complete installer was found (5 GB of 5 GB).")));
        w.stage.localPayload(LocalStatus{LocalStatus::partial, 1000, 5000000000LL});
        QVERIFY(w.shows(QStringLiteral("A partial download was found (1 KB of 5 GB).")));
    }

    void headerVersionAppearsWithTheManifest()
    {
        SetupWindowFixture w;
        QVERIFY(!w.shows(QStringLiteral("v9.8.7")));
        w.stage.manifest(SetupViewModelStage::manifest(QStringLiteral("9.8.7")));
        QVERIFY(w.shows(QStringLiteral("v9.8.7")));
    }

    void progressScreens()
    {
        SetupWindowFixture w;
        w.stage.typicalChoice().verifyProgress(0.4267).phase({Phase::verifying});
        QVERIFY(w.shows(QStringLiteral("42%")));

        w.stage.install(std::nullopt, QStringLiteral("Installing Orvanta…"), std::nullopt).phase({Phase::installing});
        QVERIFY(w.visibleItem("objectName", QStringLiteral("installSpinner")));
        QVERIFY(!w.visibleItem("objectName", QStringLiteral("installBar")));
        QVERIFY(!w.shows(QStringLiteral("0%")));
        QVERIFY(!w.texts().join(u'|').contains(QStringLiteral("Elapsed: ")));

        w.stage.install(std::nullopt, QStringLiteral("Installing Orvanta…"), QDateTime::currentDateTime().addSecs(-75));
        QTRY_VERIFY(w.shows(QStringLiteral("Elapsed: 01:15")) || w.shows(QStringLiteral("Elapsed: 01:16")));
        // The clock runs on its own. A loaded machine may wake the once-a-second refresh late and
        // skip a second, so any later reading will do.
        QTRY_VERIFY_WITH_TIMEOUT(w.shows(QStringLiteral("Elapsed: 01:17")) || w.shows(QStringLiteral("Elapsed: 01:18")) ||
                                     w.shows(QStringLiteral("Elapsed: 01:19")),
                                 5000);

        w.stage.install(0.5, QStringLiteral("Unpacking…"), QDateTime::currentDateTime());
        QVERIFY(w.visibleItem("objectName", QStringLiteral("installBar")));
        QVERIFY(!w.visibleItem("objectName", QStringLiteral("installSpinner")));
        QVERIFY(w.shows(QStringLiteral("50%")));
        QVERIFY(w.shows(QStringLiteral("Unpacking…")));
    }

    void buttonsAndReturnStartTheirActions_data()
    {
        QTest::addColumn<QString>("how"); // a button's text, or "Return"
        QTest::addColumn<std::function<void(SetupWindowFixture&)>>("arrange");
        QTest::addColumn<std::function<bool(SetupWindowFixture&)>>("happened");

        using Arrange = std::function<void(SetupWindowFixture&)>;
        using Check = std::function<bool(SetupWindowFixture&)>;
        const Arrange cannotFit = [](SetupWindowFixture& w) {
            w.stage.typicalChoice().manifest(SetupViewModelStage::manifest(QStringLiteral("1.4.2"), hugeBytes, 1000));
        };
        const Check freeSpaceFailure = [](SetupWindowFixture& w) {
            return w.model.phase().kind == Phase::failed && w.model.phase().message.startsWith(u"Not enough free disk space. Need ");
        };
        const Arrange paused = [](SetupWindowFixture& w) { w.stage.typicalChoice().phase({Phase::paused}); };
        const Check backAtChoice = [](SetupWindowFixture& w) { return w.model.phase().kind == Phase::ready; };
        const Arrange verified = [](SetupWindowFixture& w) { w.stage.typicalChoice().phase({Phase::verified}); };
        const Check missingPackage = [](SetupWindowFixture& w) {
            return w.model.phase() == Phase::failedWith(QStringLiteral("Missing downloaded package."));
        };
        const Arrange failed = [cannotFit](SetupWindowFixture& w) {
            cannotFit(w);
            w.stage.errorMessage(QStringLiteral("notice")).phase(Phase::failedWith(QStringLiteral("first")));
        };
        const Arrange complete = [](SetupWindowFixture& w) { placeCompletePackage(w, 1000); };
        const Check checksumFailure = [](SetupWindowFixture& w) {
            return w.model.phase().kind == Phase::failed && w.model.phase().message.startsWith(u"Integrity check failed.");
        };
        const Arrange installed = [](SetupWindowFixture& w) { w.stage.typicalChoice().phase({Phase::installed}); };
        const Check quitAsked = [](SetupWindowFixture& w) { return w.engine.property("quitAsked").toBool(); };

        QTest::addRow("Download") << "Download" << cannotFit << freeSpaceFailure;
        QTest::addRow("Return on the choice screen: Download") << "Return" << cannotFit << freeSpaceFailure;
        QTest::addRow("Resume") << "Resume" << paused << backAtChoice;
        QTest::addRow("Return: Resume") << "Return" << paused << backAtChoice;
        QTest::addRow("Install Orvanta") << "Install Orvanta" << verified << missingPackage;
        QTest::addRow("Return: Install Orvanta") << "Return" << verified << missingPackage;
        QTest::addRow("Verify & Install") << "Verify & Install" << complete << checksumFailure;
        QTest::addRow("Return: Verify & Install") << "Return" << complete << checksumFailure;
        QTest::addRow("Try Again") << "Try Again" << failed << freeSpaceFailure;
        QTest::addRow("Return: Try Again") << "Return" << failed << freeSpaceFailure;
        QTest::addRow("Back") << "Back" << failed << Check([](SetupWindowFixture& w) {
            return w.model.phase().kind == Phase::ready && !w.model.errorMessage();
        });
        // The paused and the failed screen can be left without the title bar; nothing of the flow
        // changes on the way out.
        const Check closedWhilePaused = [](SetupWindowFixture& w) {
            return !w.window->isVisible() && w.model.phase().kind == Phase::paused;
        };
        const Check closedAfterFailure = [](SetupWindowFixture& w) {
            return !w.window->isVisible() && w.model.phase() == Phase::failedWith(QStringLiteral("first"));
        };
        QTest::addRow("Quit on the paused screen") << "Quit" << paused << closedWhilePaused;
        QTest::addRow("Ctrl+Q on the paused screen") << "Ctrl+Q" << paused << closedWhilePaused;
        QTest::addRow("Quit on the failed screen") << "Quit" << failed << closedAfterFailure;
        QTest::addRow("Ctrl+Q on the failed screen") << "Ctrl+Q" << failed << closedAfterFailure;
        QTest::addRow("Ctrl+Q on the installed screen") << "Ctrl+Q" << installed << Check([](SetupWindowFixture& w) {
            return !w.window->isVisible();
        });
        QTest::addRow("Quit") << "Quit" << installed << quitAsked;
        QTest::addRow("Return: Quit") << "Return" << installed << quitAsked;
        QTest::addRow("Skip the model source") << "Skip" << Arrange([](SetupWindowFixture& w) {
            w.stage.typicalChoice().phase({Phase::onlineModelSetup});
        }) << Check([](SetupWindowFixture& w) { return w.model.phase().kind == Phase::installed; });
        QTest::addRow("Set up a model source") << "Set up a model source (optional)" << installed << Check([](SetupWindowFixture& w) {
            return w.model.phase().kind == Phase::onlineModelSetup;
        });
    }

    void buttonsAndReturnStartTheirActions()
    {
        QFETCH(QString, how);
        QFETCH(std::function<void(SetupWindowFixture&)>, arrange);
        QFETCH(std::function<bool(SetupWindowFixture&)>, happened);

        SetupWindowFixture w;
        arrange(w);
        QVERIFY(!happened(w));
        if (how == u"Return")
            w.pressReturn();
        else if (how == u"Ctrl+Q")
            QTest::keyClick(w.window, Qt::Key_Q, Qt::ControlModifier);
        else
            QVERIFY2(w.press(how), qPrintable(how + QStringLiteral(" not shown: ") + w.texts().join(u'|')));
        QTRY_VERIFY_WITH_TIMEOUT(happened(w), 10000);
    }

    void returnDoesNothingOnProgressScreens_data()
    {
        QTest::addColumn<int>("phase");
        QTest::addRow("downloading") << int(Phase::downloading);
        QTest::addRow("verifying") << int(Phase::verifying);
        QTest::addRow("installing") << int(Phase::installing);
    }

    void returnDoesNothingOnProgressScreens()
    {
        QFETCH(int, phase);
        SetupWindowFixture w;
        w.stage.typicalChoice().phase({static_cast<Phase::Case>(phase)});
        QSignalSpy changes(&w.model, &SetupViewModel::phaseChanged);
        w.pressReturn();
        QTest::qWait(200);
        QCOMPARE(changes.count(), 0);
    }

    void discardButtonsRemoveThePackageAndDownloadAgain()
    {
        SetupWindowFixture w;
        placeCompletePackage(w, 1000);
        const QString file = *w.model.activeDestination();
        QVERIFY(w.press(QStringLiteral("Re-download")));
        QTRY_VERIFY2(w.model.phase().kind == Phase::downloading, qPrintable(w.model.phase().message));
        QVERIFY(!QFile::exists(file) || QFileInfo(file).size() == 0);
        w.model.pauseDownload();
        QTRY_COMPARE(w.model.phase().kind, Phase::paused);
    }

    void returnWorksOnEveryScreenAfterEachWasShown()
    {
        SetupWindowFixture w;
        w.stage.typicalChoice();
        for (const auto& [phase, mark] : screenMarks())
            w.stage.phase(phase == Phase::failed ? Phase::failedWith(QStringLiteral("x")) : Phase{phase});
        w.stage.phase({Phase::installed});
        w.pressReturn();
        QTRY_COMPARE(w.model.phase().kind, Phase::installed); // Quit: nothing changes in the model
        w.stage.phase({Phase::onlineModelSetup});
        w.type(QStringLiteral("m"));
        w.pressReturn();
        QTRY_COMPARE(w.model.phase().kind, Phase::installed); // Save & Finish
        w.stage.phase({Phase::paused});
        w.pressReturn();
        QTRY_COMPARE(w.model.phase().kind, Phase::ready);
        w.stage.phase({Phase::verified});
        w.pressReturn();
        QTRY_COMPARE(w.model.phase(), Phase::failedWith(QStringLiteral("Missing downloaded package.")));
    }

    void typingMakesTheSelectionCustomAndACardClearsIt()
    {
        SetupWindowFixture w;
        w.stage.typicalChoice().selection(Selection{Selection::light});
        w.setExpanded(QStringLiteral("customGroup"));
        // The example names this system's package format.
        QCOMPARE(SetupPresenter(w.model.state()).customUrlPlaceholder(), QStringLiteral("https://…/Orvanta-X.Y.Z-full.deb"));
        QQuickItem* url = w.visibleItem("placeholderText", SetupPresenter(w.model.state()).customUrlPlaceholder());
        QVERIFY(url);
        w.click(url);
        w.type(QStringLiteral("a"));
        QCOMPARE(w.model.selection(), Selection::customWith(QStringLiteral("a"), QString()));
        QVERIFY(!w.visibleItem("name", QStringLiteral("checkmark.circle.fill")));
        QVERIFY(w.shows(QStringLiteral("Recommended")));

        // Return in the field presses the default button.
        w.stage.manifest(SetupViewModelStage::manifest(QStringLiteral("1.4.2"), hugeBytes, hugeBytes));
        QTest::keyClick(w.window, Qt::Key_Return);
        QTRY_COMPARE(w.model.phase().kind, Phase::failed);
        w.model.goBack();

        // A text typed halfway fails without waiting for the network: the choice screen shown
        // before the failure may still be on its way out.
        QTRY_COMPARE(w.window->findChildren<QObject*>(QStringLiteral("customGroup")).size(), 1);
        w.setExpanded(QStringLiteral("customGroup"));
        QVERIFY(w.visibleItem("text", QStringLiteral("a")));
        QQuickItem* fullCard = w.visibleItem("kind", QStringLiteral("full"));
        w.click(fullCard);
        QCOMPARE(w.model.selection(), Selection{Selection::full});
        QVERIFY(!w.visibleItem("text", QStringLiteral("a")));
    }

    // Typing a URL and its checksum asks the server once, after typing pauses: never for text
    // typed halfway, never for a prefix on the way to the URL, never for a checksum keystroke.
    void typingAsksTheServerOncePerPause()
    {
        testsupport::TestHttpServer server;
        testsupport::Route route;
        route.body = QByteArray(4096, 'p');
        server.setRoute(QStringLiteral("/r/Orvanta-2.0.0-full.deb"), route);
        SetupViewModel::Environment environment = offline();
        environment.lookupPause = std::chrono::milliseconds(1000); // far above a keystroke's time
        SetupWindowFixture w(environment);
        QTRY_COMPARE_WITH_TIMEOUT(w.model.phase().kind, Phase::ready, 30000);
        w.setExpanded(QStringLiteral("customGroup"));
        QQuickItem* urlField = w.visibleItem("placeholderText", SetupPresenter(w.model.state()).customUrlPlaceholder());
        w.click(urlField);

        // No host yet: resolved at once, without asking anyone.
        w.type(QStringLiteral("http:/"));
        QCOMPARE(w.model.selection().url, QStringLiteral("http:/"));
        QCOMPARE(w.model.activePayloadInfo()->url, QUrl(QStringLiteral("http:/")));
        QCOMPARE(w.model.phase().kind, Phase::ready);

        // The rest at typing speed: prefixes such as "http://127.0.0.1:PORT" and ".../r" are
        // complete URLs, but typing has not paused on them.
        const QString url = server.url(QStringLiteral("/r/Orvanta-2.0.0-full.deb")).toString();
        w.type(url.mid(6));
        QCOMPARE(w.model.selection().url, url);
        QTRY_COMPARE(w.model.activePayloadInfo()->sizeBytes, qint64(4096));
        QCOMPARE(w.model.activePayloadInfo()->url, QUrl(url));
        auto requests = server.requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QByteArray("HEAD"));
        QCOMPARE(requests.first().path, QStringLiteral("/r/Orvanta-2.0.0-full.deb"));

        // The checksum, keystroke by keystroke: the answer for this URL is kept.
        w.click(w.visibleItem("placeholderText", QStringLiteral("SHA-256 (optional — fetched from .sha256 sidecar when blank)")));
        const QString digest = QStringLiteral("0123456789abcdef").repeated(4);
        w.type(digest);
        QCOMPARE(w.model.selection(), Selection::customWith(url, digest));
        QCOMPARE(w.model.activePayloadInfo()->sha256, digest); // resolved at once each time
        QCOMPARE(w.model.activePayloadInfo()->sizeBytes, qint64(4096));
        QCOMPARE(server.requests().size(), 1);
    }

    // After a restart the recommended package is selected, and a paused download of the other one
    // is named below it; pointer or keyboard selects that package.
    void aPausedDownloadOfAnotherPackageIsNamedAndSelected_data()
    {
        QTest::addColumn<bool>("keyboard");
        QTest::addRow("pointer") << false;
        QTest::addRow("keyboard") << true;
    }

    void aPausedDownloadOfAnotherPackageIsNamedAndSelected()
    {
        QFETCH(bool, keyboard);
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("Orvanta-1.4.2-full.pkg"));
        QFile partial(file);
        QVERIFY(partial.open(QIODevice::WriteOnly) && partial.resize(157300000));
        partial.close();
        SetupWindowFixture w;
        w.stage.typicalChoice()
            .manifest(SetupViewModelStage::manifest(QStringLiteral("1.4.2"), 400000000, 150000000))
            .recommendation(Selection{Selection::light}, QStringLiteral("Light fits."))
            .selection(Selection{Selection::light})
            .record(ResumeState{QStringLiteral("full"), w.model.manifest()->full.url.toString(), file, 400000000,
                                QString(64, u'a'), 157300000});
        const QString sentence = QStringLiteral("A paused download of Full was found (157.3 MB of 400 MB).");
        QTRY_VERIFY(w.shows(sentence));
        QVERIFY(w.button(QStringLiteral("Download"))); // the selection's own action stays the default
        QQuickItem* caption = w.visibleItem("objectName", QStringLiteral("otherDownload"));
        QVERIFY(caption);
        QCOMPARE(spoken(caption).name, sentence);
        if (keyboard) {
            for (int i = 0; i < 20 && w.window->activeFocusItem() != caption; ++i)
                QTest::keyClick(w.window, Qt::Key_Tab);
            QCOMPARE(w.window->activeFocusItem(), caption);
            QTest::keyClick(w.window, Qt::Key_Space);
        } else {
            w.click(caption);
        }
        QTRY_COMPARE(w.model.selection(), Selection{Selection::full});
        QTRY_VERIFY(!w.shows(sentence));
    }

    void checksumWithoutUrlFailsAtOnceAndBackKeepsTheTexts()
    {
        SetupWindowFixture w;
        w.stage.typicalChoice();
        w.setExpanded(QStringLiteral("customGroup"));
        QQuickItem* sha = w.visibleItem("placeholderText", QStringLiteral("SHA-256 (optional — fetched from .sha256 sidecar when blank)"));
        QVERIFY(sha);
        w.click(sha);
        w.type(QStringLiteral("ab"));
        QTRY_COMPARE(w.model.phase(), Phase::failedWith(QStringLiteral("Enter a valid package URL.")));
        QVERIFY(w.shows(QStringLiteral("Enter a valid package URL.")));
        QVERIFY(w.press(QStringLiteral("Back")));
        QCOMPARE(w.model.phase().kind, Phase::ready);
        QCOMPARE(w.model.selection().sha256, QStringLiteral("a"));
        w.setExpanded(QStringLiteral("customGroup"));
        QVERIFY(w.visibleItem("text", QStringLiteral("a")));
    }

    void logFollowsTheNewestLine()
    {
        SetupWindowFixture w;
        w.stage.typicalChoice().install(0.2, QStringLiteral("Unpacking…"), QDateTime::currentDateTime()).phase({Phase::installing});
        for (int i = 0; i < 520; ++i)
            w.stage.appendLogLine(QStringLiteral("line %1 of the installer's output, long enough to wrap at the window's width").arg(i));
        w.setExpanded(QStringLiteral("logGroup"));
        QQuickItem* list = w.window->findChild<QQuickItem*>(QStringLiteral("installLogList"));
        QVERIFY(list);
        QTRY_VERIFY(list->height() > 0);
        QCOMPARE(list->property("count").toInt(), 500);
        // An opened log starts at its top and stays there, frame after frame, until a line comes.
        QVERIFY(list->property("atYBeginning").toBool());
        QTest::qWait(200);
        QVERIFY(list->property("atYBeginning").toBool());

        // Each new line (the oldest dropped at 500) moves the view to it at once: no animation
        // between the old place and the new, and no drift afterwards.
        for (int i = 0; i < 5; ++i) {
            w.stage.appendLogLine(QStringLiteral("newest %1").arg(i));
            QCOMPARE(list->property("count").toInt(), 500);
            QVERIFY2(list->property("atYEnd").toBool(), qPrintable(QString::number(i)));
            const qreal y = list->property("contentY").toReal();
            QTest::qWait(100);
            QCOMPARE(list->property("contentY").toReal(), y);
            QVERIFY(list->property("atYEnd").toBool());
        }

        // Closed and opened again: at the top again until the next line.
        w.window->findChild<QObject*>(QStringLiteral("logGroup"))->setProperty("expanded", false);
        w.setExpanded(QStringLiteral("logGroup"));
        QTRY_VERIFY(list->property("atYBeginning").toBool());
        w.stage.appendLogLine(QStringLiteral("after reopening"));
        QVERIFY(list->property("atYEnd").toBool());
    }

    void startedWithoutNetworkShowsTheEmbeddedReleaseAndItsNotice()
    {
        SetupWindowFixture w(true);
        QTRY_COMPARE_WITH_TIMEOUT(w.model.phase().kind, Phase::ready, 30000);
        QTRY_VERIFY(w.shows(QStringLiteral("Advanced: custom package URL")));
        QVERIFY(w.shows(QStringLiteral("v") + ManifestLoader::fallback().version));
        const QStringList shown = w.texts();
        QVERIFY(std::any_of(shown.cbegin(), shown.cend(), [](const QString& text) {
            return text.startsWith(u"Could not reach 127.0.0.1 — using embedded release info. ");
        }));
    }

    // The application font the screens draw from: the family the desktop's font resolves to (not an
    // alias; read from the font configuration, and the one Qt itself loads for the desktop's font),
    // the theme's body size, glyphs drawn unhinted, and Latin text not shaped.
    void desktopFontsSetTheApplicationFontTheScreensDrawFrom()
    {
        const QFont before = QGuiApplication::font();
        const QString resolved = QFontInfo(before).family();
        {
            DesktopFonts fonts;
            fonts.apply();
            fonts.apply(); // a second call changes nothing
        }
        const QFont after = QGuiApplication::font();
        QGuiApplication::setFont(before);
        QVERIFY(QFontDatabase::families().contains(resolved));
        QCOMPARE(after.families(), QStringList{resolved});
        QCOMPARE(QFontInfo(after).family(), resolved);
        QCOMPARE(after.hintingPreference(), QFont::PreferNoHinting);
        QCOMPARE(after.styleStrategy(), QFont::PreferNoShaping);

        QQmlEngine engine;
        QQmlComponent theme(&engine);
        theme.setData("import QtQml\nimport OrvantaSetup\nQtObject { property int callout: Theme.callout }",
                     QUrl(QStringLiteral("qrc:/qt/qml/OrvantaSetup/TestThemeReader.qml")));
        const std::unique_ptr<QObject> read(theme.create());
        QVERIFY2(read, qPrintable(theme.errorString()));
        QCOMPARE(after.pixelSize(), read->property("callout").toInt());
    }

    // The fonts loaded while the window waits for its screens are the ones the choice screen's texts
    // draw with, each one of them: a style that changed on one side only would have the first screen
    // load its own fonts again, or the wait load fonts nothing draws with.
    void theFontsLoadedAheadAreTheOnesTheChoiceScreenDrawsWith()
    {
        const QFont before = QGuiApplication::font();
        QList<QFont> ahead;
        QList<QFont> drawn;
        {
            DesktopFonts fonts;
            fonts.apply();
            ahead = DesktopFonts::screenFonts();
            SetupWindowFixture w;
            w.stage.typicalChoice().phase({Phase::ready});
            w.stage.localPayload(LocalStatus{LocalStatus::none, 0, 0});
            for (QQuickItem* item : w.items()) {
                if (item->isVisible() && item->inherits("QQuickText") && !item->property("text").toString().isEmpty()) {
                    const QFont font = item->property("font").value<QFont>();
                    if (!drawn.contains(font))
                        drawn.append(font);
                }
            }
        }
        QGuiApplication::setFont(before);
        const auto described = [](const QList<QFont>& fonts) {
            QStringList all;
            for (const QFont& font : fonts)
                all.append(font.toString());
            all.sort();
            return all;
        };
        QCOMPARE(described(drawn), described(ahead));
        for (const QFont& font : drawn)
            QVERIFY2(ahead.contains(font), qPrintable(font.toString()));
    }

    // A pictogram that was hidden when its screen was first drawn is drawn once it shows: here the
    // mark of a partial package, which appears on the choice screen after the disk was looked at.
    void aPictogramHiddenAtFirstIsDrawnWhenItShows()
    {
        SetupWindowFixture w;
        w.stage.typicalChoice().phase({Phase::ready});
        w.window->grabWindow(); // the choice screen drawn once without the mark
        w.stage.localPayload(LocalStatus{LocalStatus::partial, 1000, 5000000000LL});
        QQuickItem* mark = w.visibleItem("name", QStringLiteral("arrow.down.circle.fill"));
        QVERIFY(mark);
        // The filled circle covers well over a third of its square; the background has no accent.
        const double share = accentShare(w.window->grabWindow(), mark);
        QVERIFY2(share > 1.0 / 3, qPrintable(QString::number(share)));
    }

    // A pictogram that shows when its screen is built is drawn ahead, off the main thread, and the
    // frame copies that picture; one whose name or size changes later is drawn again, as it is now.
    void aPictogramDrawnAheadIsTheOneShownAndFollowsItsChanges()
    {
        SetupWindowFixture w;
        w.stage.typicalChoice().phase({Phase::ready});
        const QString selected = QStringLiteral("checkmark.circle.fill");
        QQuickItem* mark = w.visibleItem("name", selected);
        QVERIFY(mark);
        // The selected card's mark: a filled accent circle.
        double share = accentShare(w.window->grabWindow(), mark);
        QVERIFY2(share > 1.0 / 3, qPrintable(QString::number(share)));

        // Choosing the other card swaps the two marks: the first one is now the empty circle.
        QQuickItem* otherCard = w.visibleItem("kind", w.model.selection().kind == Selection::full ? QStringLiteral("light")
                                                                                                  : QStringLiteral("full"));
        QVERIFY(otherCard);
        QMetaObject::invokeMethod(otherCard, "pressed");
        QTRY_COMPARE(mark->property("name").toString(), QStringLiteral("circle"));
        share = accentShare(w.window->grabWindow(), mark);
        QVERIFY2(share < 0.05, qPrintable(QString::number(share)));
        QQuickItem* nowSelected = w.visibleItem("name", selected);
        QVERIFY(nowSelected && nowSelected != mark);

        // Drawn at a new size: the circle fills the larger square too, not only its old corner.
        nowSelected->setProperty("size", 36);
        QTRY_COMPARE(nowSelected->width(), 36.0);
        share = accentShare(w.window->grabWindow(), nowSelected);
        QVERIFY2(share > 1.0 / 3, qPrintable(QString::number(share)));
    }

    // In the window, the header's picture is read while the window is being built and is there on
    // the first frame: the logo, mostly in the accent colour, not its fallback pictogram.
    void theHeaderLogoIsOnTheFirstFrame()
    {
        SetupWindowFixture w;
        w.stage.typicalChoice().phase({Phase::ready});
        QQuickItem* picture = nullptr;
        for (QQuickItem* item : w.items()) {
            if (item->inherits("LogoPicture"))
                picture = item;
        }
        QVERIFY(picture && picture->property("ready").toBool() && picture->isVisible());
        QVERIFY(!w.visibleItem("name", QStringLiteral("brain.head.profile")));
        const double share = accentShare(w.window->grabWindow(), picture);
        QVERIFY2(share > 0.25, qPrintable(QString::number(share)));
    }

    // The logo is drawn from the copy for the screen's density: on a 2x screen from "name@2x.png"
    // when it lies beside the picture, else from the picture itself, scaled.
    void theLogoIsDrawnFromTheCopyForTheScreensDensity_data()
    {
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<bool>("doubleDensityCopy");
        QTest::addColumn<QColor>("drawn");

        QTest::addRow("1x screen") << 1.0 << true << QColor(Qt::red);
        QTest::addRow("2x screen") << 2.0 << true << QColor(Qt::blue);
        QTest::addRow("2x screen, no 2x copy") << 2.0 << false << QColor(Qt::red);
    }

    void theLogoIsDrawnFromTheCopyForTheScreensDensity()
    {
        QFETCH(qreal, ratio);
        QFETCH(bool, doubleDensityCopy);
        QFETCH(QColor, drawn);

        QTemporaryDir folder;
        QImage picture(8, 8, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(folder.filePath(QStringLiteral("logo.png"))));
        if (doubleDensityCopy) {
            QImage larger(16, 16, QImage::Format_ARGB32);
            larger.fill(Qt::blue);
            QVERIFY(larger.save(folder.filePath(QStringLiteral("logo@2x.png"))));
        }
        LogoPicture logo;
        logo.setSource(folder.filePath(QStringLiteral("logo.png")));
        QVERIFY(logo.isReady());
        logo.setSize(QSizeF(8, 8));

        QImage screen(QSize(8, 8) * ratio, QImage::Format_ARGB32_Premultiplied);
        screen.setDevicePixelRatio(ratio);
        screen.fill(Qt::transparent);
        QPainter painter(&screen);
        logo.paint(&painter);
        painter.end();
        QCOMPARE(screen.pixelColor(screen.width() / 2, screen.height() / 2), drawn);
    }

    // The window is built while the start-up waits for the network. When the answer takes a while,
    // the window opens on the loading indicator and turns to the choice screen once it arrives.
    void aStartThatWaitsForTheNetworkShowsTheLoadingIndicatorFirst()
    {
        PayloadManifest manifest = ManifestLoader::fallback();
        manifest.version = QStringLiteral("9.8.7");
        const QByteArray body = manifest.encode();
        testsupport::TestHttpServer server;
        testsupport::Route held;
        held.body = body;
        held.stallAfterBytes = 0;
        held.stallMilliseconds = 1500;
        server.setRoute(QStringLiteral("/download/Orvanta-manifest.json"), held);
        SetupViewModel::Environment environment = offline();
        environment.manifestURL = server.url(QStringLiteral("/download/Orvanta-manifest.json"));

        SetupWindowFixture w(environment);
        QCOMPARE(w.model.phase().kind, Phase::loading);
        QVERIFY(w.shows(QStringLiteral("Checking for release information…")));
        QTRY_COMPARE_WITH_TIMEOUT(w.model.phase().kind, Phase::ready, 30000);
        QTRY_VERIFY(w.shows(QStringLiteral("v9.8.7")));
        QVERIFY(!w.shows(QStringLiteral("Checking for release information…")));
        QVERIFY(!w.model.errorMessage().has_value());
    }

    void closingWhileWorkRunsAsksOnce_data()
    {
        QTest::addColumn<int>("phase");
        QTest::addColumn<bool>("asks");
        QTest::addColumn<bool>("byKey"); // Ctrl+Q rather than the title bar's close button
        for (const bool byKey : {false, true}) {
            const char* how = byKey ? "Ctrl+Q" : "close";
            QTest::addRow("%s while downloading", how) << int(Phase::downloading) << true << byKey;
            QTest::addRow("%s while installing", how) << int(Phase::installing) << true << byKey;
            QTest::addRow("%s on the choice screen", how) << int(Phase::ready) << false << byKey;
            QTest::addRow("%s when installed", how) << int(Phase::installed) << false << byKey;
        }
    }

    void closingWhileWorkRunsAsksOnce()
    {
        QFETCH(int, phase);
        QFETCH(bool, asks);
        QFETCH(bool, byKey);
        SetupWindowFixture w;
        w.stage.typicalChoice().phase({static_cast<Phase::Case>(phase)});
        if (byKey)
            QTest::keyClick(w.window, Qt::Key_Q, Qt::ControlModifier);
        else
            w.window->close();
        QCOMPARE(w.window->isVisible(), asks);
        QObject* question = w.window->findChild<QObject*>(QStringLiteral("quitQuestion"));
        QCOMPARE(question != nullptr, asks); // built only when it is asked
        if (!asks)
            return;
        QTRY_VERIFY(question->property("opened").toBool());
        // The question closes the window and touches nothing of the flow.
        QSignalSpy changes(&w.model, &SetupViewModel::phaseChanged);
        QVERIFY(w.press(QStringLiteral("Quit")));
        QTRY_VERIFY(!w.window->isVisible());
        QCOMPARE(changes.count(), 0);
    }

    // On every screen: Tab reaches every enabled control, every control and every status text
    // has a name and a role for screen readers, and nothing that takes clicks goes unannounced.
    void everyControlIsReachedByTabAndNamed_data()
    {
        QTest::addColumn<std::function<void(SetupWindowFixture&)>>("arrange");
        QTest::addColumn<QStringList>("groups"); // disclosure groups to open

        using Arrange = std::function<void(SetupWindowFixture&)>;
        const auto at = [](Phase phase) {
            return Arrange([phase](SetupWindowFixture& w) { w.stage.typicalChoice().phase(phase); });
        };
        QTest::addRow("loading") << Arrange([](SetupWindowFixture&) {}) << QStringList{};
        QTest::addRow("choice") << Arrange([](SetupWindowFixture& w) {
            w.stage.typicalChoice().profile(Profile{1, 1}).errorMessage(QStringLiteral("Could not reach the server.")).phase({Phase::ready});
        }) << QStringList{QStringLiteral("customGroup")};
        QTest::addRow("choice with a partial package") << Arrange([](SetupWindowFixture& w) {
            w.stage.typicalChoice().localPayload(LocalStatus{LocalStatus::partial, 1000, 5000000000LL}).phase({Phase::ready});
        }) << QStringList{};
        QTest::addRow("downloading") << Arrange([](SetupWindowFixture& w) {
            w.stage.typicalChoice().download(100, 1000, 10).phase({Phase::downloading});
        }) << QStringList{};
        QTest::addRow("retrying") << Arrange([](SetupWindowFixture& w) {
            w.stage.typicalChoice().download(100, 1000, 0).phase({Phase::downloading}).retrying(QStringLiteral("curl: (7) refused"), 2, QDateTime::currentDateTime().addSecs(30));
        }) << QStringList{};
        QTest::addRow("paused") << at({Phase::paused}) << QStringList{};
        QTest::addRow("verifying") << at({Phase::verifying}) << QStringList{};
        QTest::addRow("verified") << at({Phase::verified}) << QStringList{};
        QTest::addRow("installing") << Arrange([](SetupWindowFixture& w) {
            w.stage.typicalChoice().install(0.3, QStringLiteral("Unpacking…"), QDateTime::currentDateTime()).phase({Phase::installing});
            for (int i = 0; i < 3; ++i)
                w.stage.appendLogLine(QStringLiteral("line %1").arg(i));
        }) << QStringList{QStringLiteral("logGroup")};
        QTest::addRow("installing without a fraction") << Arrange([](SetupWindowFixture& w) {
            w.stage.typicalChoice().install(std::nullopt, QStringLiteral("Installing Orvanta…"), std::nullopt).phase({Phase::installing});
        }) << QStringList{};
        QTest::addRow("installed, package kept") << Arrange([](SetupWindowFixture& w) {
            const QString file = SetupPaths::payloadFile(QUrl(QStringLiteral("http://127.0.0.1:9/Orvanta-1.4.2-full.pkg")));
            QDir().mkpath(QFileInfo(file).absolutePath());
            QFile package(file);
            QVERIFY(package.open(QIODevice::WriteOnly) && package.resize(1000));
            package.close();
            w.stage.typicalChoice().activeDestination(file).keepPayload(true).phase({Phase::installing}).phase({Phase::installed});
        }) << QStringList{};
        QTest::addRow("model source") << at({Phase::onlineModelSetup}) << QStringList{};
        QTest::addRow("failed") << at(Phase::failedWith(QStringLiteral("The download failed."))) << QStringList{};
    }

    void everyControlIsReachedByTabAndNamed()
    {
        QFETCH(std::function<void(SetupWindowFixture&)>, arrange);
        QFETCH(QStringList, groups);

        SetupWindowFixture w;
        arrange(w);
        for (const QString& group : groups)
            w.setExpanded(group);
        QTest::qWait(50); // a grown window lays its screen out

        QList<QQuickItem*> controls;
        for (QQuickItem* item : w.items()) {
            if (!item->isVisible())
                continue;
            const Spoken said = spoken(item);
            const QString where = QString::fromLatin1(item->metaObject()->className()) + u' ' + item->property("text").toString();
            // What lies inside a control (its label, a field it is drawn with) is part of it: the
            // control carries the name.
            bool insideControl = false;
            for (QQuickItem* up = item->parentItem(); up && !insideControl; up = up->parentItem())
                insideControl = operated(spoken(up).role);
            if (insideControl)
                continue;
            if (takesClicks(item))
                QVERIFY2(operated(said.role), qPrintable(where + QStringLiteral(" takes clicks but is not announced as a control")));
            if (operated(said.role)) {
                QVERIFY2(!said.name.isEmpty() || said.password, qPrintable(where + QStringLiteral(" has no accessible name")));
                if (item->isEnabled())
                    controls.append(item);
            }
            const bool ignored = QQmlProperty::read(item, QStringLiteral("Accessible.ignored"), qmlContext(item)).toBool();
            const bool shownText = (item->inherits("QQuickText") || item->inherits("QQuickTextEdit")) && !item->property("text").toString().isEmpty();
            if (!ignored && (shownText || reporting(said.role))) {
                QVERIFY2(reporting(said.role), qPrintable(where + QStringLiteral(" has no reporting role")));
                QVERIFY2(!said.name.isEmpty(), qPrintable(where + QStringLiteral(" has no accessible name")));
            }
        }

        // Tab from the window's start reaches each enabled control.
        QSet<QQuickItem*> reached;
        for (int i = 0; i < 2 * controls.size() + 4; ++i) {
            QTest::keyClick(w.window, Qt::Key_Tab);
            for (QQuickItem* focused = w.window->activeFocusItem(); focused; focused = focused->parentItem())
                reached.insert(focused);
        }
        QVERIFY(!controls.isEmpty() || QTest::currentDataTag() == QByteArrayLiteral("loading") ||
                QTest::currentDataTag() == QByteArrayLiteral("verifying"));
        for (QQuickItem* control : controls)
            QVERIFY2(reached.contains(control), qPrintable(spoken(control).name + QStringLiteral(" is not reached with Tab")));
    }

    // The screens of the usual flow fit the window's first height, so that it keeps one height
    // from the loading indicator to the installed screen.
    void theWindowKeepsOneHeightThroughTheFlow()
    {
        SetupWindowFixture w;
        QTest::qWait(50);
        QCOMPARE(w.model.phase().kind, Phase::loading);
        const int height = w.window->height();
        const QString kept = SetupPaths::payloadFile(QUrl(QStringLiteral("http://127.0.0.1:9/Orvanta-1.4.2-full.pkg")));
        QDir().mkpath(QFileInfo(kept).absolutePath());
        QFile package(kept);
        QVERIFY(package.open(QIODevice::WriteOnly) && package.resize(1000));
        package.close();
        w.stage.typicalChoice().localPayload(LocalStatus{LocalStatus::partial, 1000, 42811488027LL}).phase({Phase::ready});
        QStringList seen;
        const auto look = [&](const QString& screen) {
            QTest::qWait(50); // a screen that needs more makes the window grow
            seen.append(screen + u' ' + QString::number(w.window->height()) + u'/' + QString::number(w.window->minimumHeight()));
            return w.window->height() == height;
        };
        QVERIFY2(look(QStringLiteral("choice")), qPrintable(seen.join(u", ")));
        w.stage.download(18267000000LL, 42811488027LL, 48200000.0).phase({Phase::downloading});
        QVERIFY2(look(QStringLiteral("downloading")), qPrintable(seen.join(u", ")));
        w.stage.phase({Phase::paused});
        QVERIFY2(look(QStringLiteral("paused")), qPrintable(seen.join(u", ")));
        w.stage.verifyProgress(0.5).phase({Phase::verifying});
        QVERIFY2(look(QStringLiteral("verifying")), qPrintable(seen.join(u", ")));
        w.stage.phase({Phase::verified});
        QVERIFY2(look(QStringLiteral("verified")), qPrintable(seen.join(u", ")));
        w.stage.activeDestination(kept).keepPayload(true)
            .install(0.4, QStringLiteral("Installing Orvanta — writing 42.81 GB to disk…"), QDateTime::currentDateTime())
            .phase({Phase::installing});
        QVERIFY2(look(QStringLiteral("installing")), qPrintable(seen.join(u", ")));
        w.stage.phase({Phase::installed});
        QVERIFY2(look(QStringLiteral("installed")), qPrintable(seen.join(u", ")));
        w.stage.phase(Phase::failedWith(QStringLiteral("Installation failed: The administrator's approval was not given: "
                                                       "this account may not install software, or no one answered the "
                                                       "prompt. Nothing was installed.")));
        QVERIFY2(look(QStringLiteral("failed")), qPrintable(seen.join(u", ")));
    }

    // The box of "Keep the installer file" is as large as its label's letters, and its tick
    // stands out on the dark window.
    void keepCheckBoxIsDrawnAtTheTextsSize()
    {
        SetupWindowFixture w;
        w.stage.typicalChoice().keepPayload(true).phase({Phase::verified});
        QQuickItem* box = w.visibleItem("objectName", QStringLiteral("keepIndicator"));
        QVERIFY(box);
        QQuickItem* check = box->parentItem();
        QVERIFY(check && check->inherits("QQuickCheckBox"));
        const QFont labelFont = check->property("contentItem").value<QQuickItem*>()->property("font").value<QFont>();
        QVERIFY2(box->height() >= labelFont.pixelSize(), qPrintable(QString::number(box->height())));
        QTest::qWait(50);
        QVERIFY(accentShare(w.window->grabWindow(), box) > 0.5);

        w.click(check);
        QTRY_VERIFY(!w.model.keepPayload());
        QTest::qWait(50);
        QVERIFY(accentShare(w.window->grabWindow(), box) < 0.05);
        // Its edge is drawn bright enough to be seen on the window's dark background.
        const QImage frame = w.window->grabWindow();
        const QPointF edge = box->mapToScene(QPointF(1, box->height() / 2));
        QVERIFY(qGray(frame.pixel((edge * frame.devicePixelRatio()).toPoint())) > 120);
    }

    // Started for real, the window asks the package database which version is installed once its
    // first screen is up, and the choice screen says how this release compares.
    void theChoiceScreenNamesTheInstalledVersion()
    {
        QTemporaryDir folder;
        const QString database = folder.filePath(QStringLiteral("dpkg"));
        QVERIFY(QDir().mkpath(database + QStringLiteral("/info")) && QDir().mkpath(database + QStringLiteral("/updates")));
        QFile status(database + QStringLiteral("/status"));
        QVERIFY(status.open(QIODevice::WriteOnly));
        status.write("Package: orvanta\nStatus: install ok installed\nPriority: optional\nSection: misc\n"
                     "Maintainer: Tests <t@example.test>\nArchitecture: all\nVersion: 0.0.1\nDescription: test entry\n\n");
        status.close();
        SetupViewModel::Environment environment = offline();
        environment.packageDatabase = database;
        SetupWindowFixture w(environment);
        QTRY_COMPARE_WITH_TIMEOUT(w.model.phase().kind, Phase::ready, 10000);
        const QString line = QStringLiteral("Orvanta 0.0.1 is installed. This release, %1, is newer.").arg(w.model.manifest()->version);
        QTRY_VERIFY2(w.shows(line), qPrintable(w.texts().join(u'|')));
    }

    void windowGrowsToFitTheScreen()
    {
        SetupWindowFixture w;
        w.stage.typicalChoice().profile(Profile{1, 1}).localPayload(LocalStatus{LocalStatus::partial, 1, 2});
        w.setExpanded(QStringLiteral("customGroup"));
        QTRY_VERIFY(w.window->minimumHeight() > 460);
        QTRY_VERIFY(w.window->height() >= w.window->minimumHeight());
        QCOMPARE(w.window->minimumWidth(), 560);
    }
};

QTEST_MAIN(TestSetupWindow)
#include "tst_SetupWindow.moc"
