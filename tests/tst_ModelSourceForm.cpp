// The model-source form in the window, on an offscreen display: what a fresh form shows, the kind
// picker and the preset list driven by mouse and keys, which key presses "Save & Finish" and when
// none does, "Skip", the window growing for the error line, and a second visit starting afresh.
// Saves without a key only: nothing here needs a keyring.

#include "MainAppRemoteProvider.h"
#include "OnlineModelSetupView.h"
#include "SetupPresenter.h"
#include "SetupViewModelStage.h"
#include "OpenedWindow.h"
#include "SetupWindow.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <QtQml/qqmlextensionplugin.h>

// A statically linked QML module needs this reference to its plugin class; without it the linker
// may drop the plugin and the engine cannot find the module's types.
Q_IMPORT_QML_PLUGIN(OrvantaSetupPlugin)

using Phase = SetupViewModel::Phase;

namespace {

// The form as the user reaches it: the installed screen, then "Set up a model source (optional)".
struct FormWindow
{
    // The order of these members matters. The initializer of `model` runs a lambda that uses
    // `stage`, so `stage` has to be built first. Destruction goes the other way: the engine, with
    // the objects that show the model, goes before the model, and the model before the stage.
    SetupViewModelStage stage;
    SetupViewModel model{[this] {
        SetupViewModel::Environment environment = SetupViewModel::defaultEnvironment();
        // A loopback address, so a request for the manifest stays on this machine.
        environment.manifestURL = QUrl(QStringLiteral("http://127.0.0.1:9/download/Orvanta-manifest.json"));
        return stage.environment(std::move(environment));
    }()};
    QQmlEngine engine;
    QQuickWindow* window = nullptr;

    FormWindow()
    {
        QString errors;
        // Returns null on failure and puts the reason in `errors`.
        window = openedWindow(engine, &model, false, &errors);
        // qFatal() ends the run. QVERIFY would merely return from this constructor, and the test
        // would go on with a null window.
        if (!window)
            qFatal("window: %s", qPrintable(errors));
        window->show();
        // Items get active focus, and with it the keys, only in an active window, so the tests
        // cannot start typing before this has come through.
        window->requestActivate();
        if (!QTest::qWaitForWindowActive(window))
            qFatal("the window did not become active");
        // The form is opened from the installed phase, which is also where Skip and a successful
        // save lead back to.
        stage.typicalChoice().phase({Phase::installed});
        model.showModelSourceForm();
    }

    // Looked up afresh on each call and null while the form is not there. Skip destroys the view
    // and a second visit makes another, so a pointer must not be kept across that.
    OnlineModelSetupView* form() const { return window->findChild<OnlineModelSetupView*>(); }

    // Visible items whose accessible name is `name`, in the window's item order.
    QList<QQuickItem*> named(const QString& name) const
    {
        QList<QQuickItem*> found;
        // Items still to visit. Taking from the front and putting an item's children back at the
        // front walks the tree depth first, which gives the order promised above.
        QList<QQuickItem*> pending{window->contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem* item = pending.takeFirst();
            // Skips the whole subtree, since the children of an invisible item are invisible too.
            if (!item->isVisible())
                continue;
            // Buttons without a name of their own are known by their text.
            const QString accessibleName = QQmlProperty::read(item, QStringLiteral("Accessible.name"), qmlContext(item)).toString();
            // The text counts only where the accessible name is empty, so a button with a
            // different name of its own is not found by its text. The class is tested by name,
            // which needs no private Qt header.
            if (accessibleName == name ||
                (accessibleName.isEmpty() && item->inherits("QQuickAbstractButton") && item->property("text").toString() == name))
                found.append(item); // its label inside is the same thing
            else
                pending = item->childItems() + pending;
        }
        return found;
    }

    // Null means none or several. The warning in the log tells the two apart, as a caller's
    // QVERIFY fails in the same way for both.
    QQuickItem* one(const QString& name) const
    {
        const QList<QQuickItem*> found = named(name);
        if (found.size() > 1)
            qWarning("%lld items named %s", found.size(), qPrintable(name));
        return found.size() == 1 ? found.first() : nullptr;
    }

    // The controls that share their accessible name with a label beside them, and the key field,
    // whose name is not readable (it is a password field).
    QQuickItem* control(const QString& name) const
    {
        // Maps the accessible name to the objectName in the QML. Renaming an object there makes
        // control() return null here.
        static const QHash<QString, QString> objectNames{{QStringLiteral("Provider kind"), QStringLiteral("kindPicker")},
                                                         {QStringLiteral("Preset"), QStringLiteral("presetPicker")},
                                                         {QStringLiteral("API key"), QStringLiteral("apiKeyField")}};
        if (!objectNames.contains(name))
            return one(name);
        // findChild() also finds hidden items. The check of visibility makes control() agree with
        // one(), so a null "Preset" means that the picker is not shown.
        auto* item = window->findChild<QQuickItem*>(objectNames.value(name));
        return item && item->isVisible() ? item : nullptr;
    }

    QString fieldText(const QString& name) const { return control(name) ? control(name)->property("text").toString() : QStringLiteral("<none>"); }

    void click(QQuickItem* item)
    {
        // On null this fails the test but returns from click() alone, so the caller's next lines
        // still run.
        QVERIFY(item);
        // A window that just grew lays its screen out first.
        QVERIFY(QQuickTest::qWaitForPolish(window));
        // Aims at the middle of the item. Mouse events take window coordinates, which an item's
        // own position inside its parents is not, hence the mapping to the scene.
        QTest::mouseClick(window, Qt::LeftButton, {}, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }

    // Types as a user would, key by key. The click places the cursor and does not select the old
    // text, so typing adds to it: " Box" in the name field gives "LM Studio Box". Only Latin-1
    // characters work, as toLatin1() gives 0 for others.
    void typeInto(const QString& field, const QString& text)
    {
        click(control(field));
        // Waits for the focus, because keys sent earlier would go to whichever item had it before.
        QTRY_VERIFY(control(field) && control(field)->hasActiveFocus());
        for (const QChar c : text)
            QTest::keyClick(window, c.toLatin1());
    }

    // Also false when the button is not found, so a negative result alone does not show a disabled
    // button on the screen.
    bool saveEnabled() const { return one(QStringLiteral("Save & Finish")) && one(QStringLiteral("Save & Finish"))->isEnabled(); }
};

// Counts what can be read back from the settings file. A list that is present but unreadable
// counts as 0 too.
int storedProviders()
{
    return static_cast<int>(MainAppRemoteProvider::existingProviders().size());
}

} // namespace

// Drives the real window with mouse and key events and judges the result in three places: the
// items on screen, the view and model behind them, and the providers stored on disk. Each test
// builds its own FormWindow, so nothing carries over in memory; the settings file is shared and
// init() empties it. Checks that follow a change on screen use the QTRY macros, since the scene
// and the saving may need turns of the event loop.
class TestModelSourceForm : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // The temporary object writes the cleared settings when it is destroyed at the end of the
        // statement, so each test and data row starts with no provider stored.
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("talvecor.com"), QStringLiteral("orvanta")).clear();
    }

    void freshFormShowsTheLmStudioDefaults()
    {
        FormWindow w;
        QVERIFY(w.form());
        // one() fails on two matches as well, so this also shows that no second visible item, such
        // as the label, bears the same accessible name.
        QVERIFY(w.one(QStringLiteral("Name")));
        QVERIFY(w.one(QStringLiteral("Model IDs")));
        QVERIFY(w.control(QStringLiteral("API key")));
        QCOMPARE(w.fieldText(QStringLiteral("Name")), QStringLiteral("LM Studio"));
        QCOMPARE(w.fieldText(QStringLiteral("Base URL")), QStringLiteral("http://localhost:1234"));
        QCOMPARE(w.fieldText(QStringLiteral("Model IDs")), QString());
        QCOMPARE(w.one(QStringLiteral("Model IDs"))->property("placeholderText").toString(), QStringLiteral("Model IDs (comma separated)"));
        // For LM Studio the key is optional and the placeholder says so; Online refuses to save
        // without one.
        QCOMPARE(w.control(QStringLiteral("API key"))->property("placeholderText").toString(),
                 QStringLiteral("API key (optional — only if LM Studio server requires auth)"));
        QCOMPARE(w.control(QStringLiteral("API key"))->property("echoMode").toInt(), 2); // TextInput.Password
        QVERIFY(w.one(QStringLiteral("Connect a model source (optional)")));
        QVERIFY(w.one(QStringLiteral("If you already have a server or API key, enter it now and Orvanta will be ready to use when "
                                     "you first open it. You can also do this later in Settings → Models.")));
        // Every field has its label before it, on its line, seen but not read out twice.
        for (const QString& label : {QStringLiteral("Name"), QStringLiteral("Base URL"), QStringLiteral("Model IDs"),
                                     QStringLiteral("API key")}) {
            // control() and not one(), because the key field is found by its objectName.
            QQuickItem* field = w.control(label);
            QVERIFY2(field, qPrintable(label));
            // True when a visible text equal to the label ends at or before the field's left edge
            // and has its middle between the field's top and bottom. With a field from x 120 and y
            // 50 to 80, a text ending at x 110 with its middle at y 65 passes, and one with its
            // middle at y 90 does not.
            const auto labelled = [&] {
                const QRectF fieldArea = field->mapRectToScene(QRectF(0, 0, field->width(), field->height()));
                QList<QQuickItem*> pending{w.window->contentItem()};
                while (!pending.isEmpty()) {
                    QQuickItem* text = pending.takeFirst();
                    // Children are added before the checks, so the walk goes on below items that
                    // are not the label.
                    pending += text->childItems();
                    if (!text->isVisible() || !text->inherits("QQuickText") || text->property("text").toString() != label)
                        continue;
                    const QRectF area = text->mapRectToScene(QRectF(0, 0, text->width(), text->height()));
                    if (area.right() <= fieldArea.left() && area.center().y() > fieldArea.top() &&
                        area.center().y() < fieldArea.bottom())
                        return true;
                }
                return false;
            };
            // Tried again until it holds, as positions may still be moving while the window is
            // laid out.
            QTRY_VERIFY2(labelled(), qPrintable(label + QStringLiteral(" has no visible label")));
        }
        // Searches by the text the view supplies, so the test shows that this very text is on
        // screen without repeating it.
        QVERIFY(w.one(w.form()->apiKeyHelp()));
        QVERIFY(w.form()->apiKeyHelp().contains(u"system keyring"));
        QVERIFY(w.one(QStringLiteral("Skip")));
        QVERIFY(w.one(QStringLiteral("Test connection")));
        // The model IDs are still empty, and without them there is nothing to save.
        QVERIFY(!w.saveEnabled());
        QVERIFY(!w.control(QStringLiteral("Preset")));
        // The one field a fresh form needs has the keyboard.
        QTRY_VERIFY(w.one(QStringLiteral("Model IDs"))->hasActiveFocus());
    }

    void kindPickerSwitchesTheDefaults_data()
    {
        QTest::addColumn<bool>("byKeys");
        QTest::addColumn<QString>("segment");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("baseURL");
        QTest::addColumn<QString>("baseURLPlaceholder");
        QTest::addColumn<bool>("presetShown");

        // Both kinds are chosen once by mouse and once by keys. LM Studio has no row because a
        // fresh form already starts with it.
        for (const bool byKeys : {false, true}) {
            const char* how = byKeys ? "keys" : "mouse";
            QTest::addRow("%s: Ollama", how) << byKeys << "Ollama" << "Ollama" << "http://localhost:11434"
                                             << "http://localhost:11434" << false;
            // The segment's short caption and the default name differ for this kind. Its base URL
            // starts empty, with the example address as a mere placeholder.
            QTest::addRow("%s: Online", how) << byKeys << "Online" << "Online (OpenAI-compatible)" << ""
                                             << "https://api.example.com/v1" << true;
        }
    }

    void kindPickerSwitchesTheDefaults()
    {
        QFETCH(bool, byKeys);
        QFETCH(QString, segment);
        QFETCH(QString, name);
        QFETCH(QString, baseURL);
        QFETCH(QString, baseURLPlaceholder);
        QFETCH(bool, presetShown);

        FormWindow w;
        if (byKeys) {
            QQuickItem* picker = w.control(QStringLiteral("Provider kind"));
            QVERIFY(picker);
            picker->forceActiveFocus(Qt::TabFocusReason);
            // A fresh form starts at segment 0, so the segment's index is the number of Right
            // presses needed. An unknown segment has index -1, sends no key, and fails in the
            // comparison below.
            for (int step = 0; step < w.form()->kindSegments().indexOf(segment); ++step)
                QTest::keyClick(w.window, Qt::Key_Right);
        } else {
            w.click(w.one(segment));
        }
        QCOMPARE(w.form()->kindSegments().at(w.form()->kindIndex()), segment);
        // Waits for the fields to follow the view; once the name has changed, the values below are
        // compared without waiting.
        QTRY_COMPARE(w.fieldText(QStringLiteral("Name")), name);
        QCOMPARE(w.fieldText(QStringLiteral("Base URL")), baseURL);
        QCOMPARE(w.one(QStringLiteral("Base URL"))->property("placeholderText").toString(), baseURLPlaceholder);
        QCOMPARE(w.control(QStringLiteral("Preset")) != nullptr, presetShown);
        // The picker's own index must follow the view, or the marked segment would differ from the
        // kind that gets saved.
        QCOMPARE(w.control(QStringLiteral("Provider kind"))->property("currentIndex").toInt(), w.form()->kindIndex());
    }

    // A kind switch replaces defaults but not what the user typed. The name and model IDs were
    // edited and stay; the base URL was not touched and changes to Ollama's.
    void typedValuesStayAcrossKindSwitches()
    {
        FormWindow w;
        QQuickItem* name = w.one(QStringLiteral("Name"));
        w.typeInto(QStringLiteral("Name"), QStringLiteral(" Box"));
        w.typeInto(QStringLiteral("Model IDs"), QStringLiteral("qwen"));
        w.click(w.one(QStringLiteral("Ollama")));
        // Waiting for the value that must change proves that the switch has happened. Checked
        // earlier, the values that must stay would pass without meaning anything.
        QTRY_COMPARE(w.fieldText(QStringLiteral("Base URL")), QStringLiteral("http://localhost:11434"));
        QCOMPARE(name->property("text").toString(), QStringLiteral("LM Studio Box"));
        QCOMPARE(w.fieldText(QStringLiteral("Model IDs")), QStringLiteral("qwen"));
    }

    void presetFillsTheFieldsAndShowsItsHelp()
    {
        FormWindow w;
        // The preset picker is shown for the Online kind, so that has to be chosen first.
        w.click(w.one(QStringLiteral("Online")));
        QQuickItem* picker = w.control(QStringLiteral("Preset"));
        QVERIFY(picker);
        QCOMPARE(picker->property("displayText").toString(), QStringLiteral("Custom"));
        // Keyboard: the list opens, Down moves to the first preset's successor, Return chooses it.
        picker->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(w.window, Qt::Key_Space);
        // The popup is reached as a plain QObject and its property by name, as its C++ class is
        // not public.
        QTRY_VERIFY(picker->property("popup").value<QObject*>()->property("visible").toBool());
        // The list starts at "Custom", so the first Down reaches "moonshot" and the second
        // "dashscope".
        QTest::keyClick(w.window, Qt::Key_Down);
        QTest::keyClick(w.window, Qt::Key_Down);
        QTest::keyClick(w.window, Qt::Key_Return);
        QTRY_VERIFY(!picker->property("popup").value<QObject*>()->property("visible").toBool());
        QCOMPARE(w.form()->presetID(), QStringLiteral("dashscope"));
        QCOMPARE(picker->property("displayText").toString(), QStringLiteral("Qwen (Alibaba DashScope)"));
        QCOMPARE(w.fieldText(QStringLiteral("Name")), QStringLiteral("Qwen (Alibaba DashScope)"));
        QCOMPARE(w.fieldText(QStringLiteral("Base URL")), QStringLiteral("https://dashscope-intl.aliyuncs.com/compatible-mode/v1"));
        QVERIFY(!w.fieldText(QStringLiteral("Model IDs")).isEmpty());
        // The preset's help is shown as well as the general help on keys, not in its place.
        QVERIFY(w.one(w.form()->presetKeyHelp()));
        QVERIFY(w.one(w.form()->apiKeyHelp()));
        // Back to Online's own defaults when the kind is chosen again.
        w.click(w.one(QStringLiteral("Ollama")));
        // Values filled in by a preset do not count as typed, so they go with the switch, unlike
        // the edited ones in the test before. `picker` was fetched before the switch and is used
        // again here, so the QML has to hide it under Ollama and not destroy it.
        w.click(w.one(QStringLiteral("Online")));
        QTRY_COMPARE(picker->property("displayText").toString(), QStringLiteral("Custom"));
        QCOMPARE(w.fieldText(QStringLiteral("Base URL")), QString());
    }

    void returnWhileThePresetListIsOpenChoosesInTheList()
    {
        FormWindow w;
        w.click(w.one(QStringLiteral("Online")));
        // Key, address and model ID together make the form ready to save. Were Save disabled,
        // Return could not save anyway and the test would show nothing.
        w.typeInto(QStringLiteral("API key"), QStringLiteral("k"));
        w.typeInto(QStringLiteral("Base URL"), QStringLiteral("https://models.example.net/v1"));
        w.typeInto(QStringLiteral("Model IDs"), QStringLiteral("m"));
        QTRY_VERIFY(w.saveEnabled());
        QQuickItem* picker = w.control(QStringLiteral("Preset"));
        w.click(picker);
        QTRY_VERIFY(picker->property("popup").value<QObject*>()->property("visible").toBool());
        // A save starts at once when it starts at all: Save and Skip are disabled from its first step.
        QSignalSpy saving(w.form(), &OnlineModelSetupView::savingChanged);
        QTest::keyClick(w.window, Qt::Key_Down);
        QTest::keyClick(w.window, Qt::Key_Return);
        QTRY_VERIFY(!picker->property("popup").value<QObject*>()->property("visible").toBool());
        // Return was used up by the list and did not reach the form's save shortcut as well.
        QCOMPARE(saving.count(), 0);
        QCOMPARE(w.model.phase().kind, Phase::onlineModelSetup);
        // One Down from "Custom" is the first preset, which shows that the key press did its work
        // in the list.
        QCOMPARE(w.form()->presetID(), QStringLiteral("moonshot"));
        QCOMPARE(storedProviders(), 0);
    }

    // The main Return key and the keypad's Enter are different key codes in Qt, so both need a
    // row. The picker's row shows that saving does not depend on a text field having the focus.
    void returnPressesSaveAndFinish_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("focused");
        QTest::addRow("Return in the model IDs field") << int(Qt::Key_Return) << "Model IDs";
        QTest::addRow("keypad Enter in the name field") << int(Qt::Key_Enter) << "Name";
        QTest::addRow("Return on the kind picker") << int(Qt::Key_Return) << "Provider kind";
    }

    void returnPressesSaveAndFinish()
    {
        QFETCH(int, key);
        QFETCH(QString, focused);

        FormWindow w;
        w.typeInto(QStringLiteral("Model IDs"), QStringLiteral("qwen3, llama"));
        // Return does nothing while Save is disabled, so the key must wait until the typed IDs
        // have reached the view.
        QTRY_VERIFY(w.saveEnabled());
        w.control(focused)->forceActiveFocus(Qt::TabFocusReason);
        // Real keypad keys carry this modifier, and a shortcut may compare it along with the key.
        QTest::keyClick(w.window, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        // The phase goes back to installed once the save has ended, so the stored list can be read
        // after this.
        QTRY_COMPARE(w.model.phase().kind, Phase::installed);
        const QList<MainAppRemoteProvider> stored = MainAppRemoteProvider::existingProviders();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().name, QStringLiteral("LM Studio"));
        // The typed "qwen3, llama" is split at the comma and the space is trimmed, giving two IDs.
        QCOMPARE(stored.first().modelIDs, QStringList({QStringLiteral("qwen3"), QStringLiteral("llama")}));
        QVERIFY(w.one(QStringLiteral("Set up a model source (optional)")));
        // The installed screen shows that the source was saved.
        QTRY_VERIFY(w.one(QStringLiteral("Model source “LM Studio” saved. Orvanta will use it when you first open it.")));
    }

    void returnDoesNothingWhileSaveIsDisabled_data()
    {
        QTest::addColumn<QString>("segment");
        QTest::addColumn<QString>("modelIDs");
        // LM Studio's other fields have defaults, so the missing model IDs are the one thing that
        // blocks this row.
        QTest::addRow("fresh form, no model IDs") << "LM Studio" << "";
        QTest::addRow("online without a key") << "Online" << "m";
    }

    void returnDoesNothingWhileSaveIsDisabled()
    {
        QFETCH(QString, segment);
        QFETCH(QString, modelIDs);

        FormWindow w;
        w.click(w.one(segment));
        if (!modelIDs.isEmpty())
            w.typeInto(QStringLiteral("Model IDs"), modelIDs);
        // Online has no default address. Filling it in leaves the missing key as the sole reason
        // for Save being disabled.
        if (segment == u"Online")
            w.typeInto(QStringLiteral("Base URL"), QStringLiteral("https://models.example.net/v1"));
        QVERIFY(!w.saveEnabled());
        // Watches for a save that starts and fails at once, which the phase and the stored count
        // would not show.
        QSignalSpy saving(w.form(), &OnlineModelSetupView::savingChanged);
        QTest::keyClick(w.window, Qt::Key_Return);
        QTest::keyClick(w.window, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(saving.count(), 0);
        QCOMPARE(w.model.phase().kind, Phase::onlineModelSetup);
        // No message either: the keys were ignored, as opposed to starting a save that was then
        // turned down.
        QCOMPARE(w.form()->errorMessage(), QString());
        QCOMPARE(storedProviders(), 0);
    }

    void failedSaveShowsTheMessageAndTheWindowGrows()
    {
        FormWindow w;
        // A separator and spaces are enough text to enable Save, but splitting them leaves no ID.
        // The error therefore comes from the save itself, unlike the empty field, where Return
        // does nothing.
        w.typeInto(QStringLiteral("Model IDs"), QStringLiteral(" , "));
        // Read before the error line appears, to have a height to compare with.
        const int before = w.window->minimumHeight();
        QTest::keyClick(w.window, Qt::Key_Return);
        QTRY_VERIFY(w.one(QStringLiteral("Enter at least one model ID.")));
        QCOMPARE(w.model.phase().kind, Phase::onlineModelSetup);
        // The added line must raise the minimum height, and the window must then be at least that
        // high, or the bottom of the form would be cut off.
        QTRY_VERIFY(w.window->minimumHeight() > before);
        QTRY_VERIFY(w.window->height() >= w.window->minimumHeight());
        QCOMPARE(storedProviders(), 0);
    }

    void skipReturnsToTheInstalledScreenAndTheNextVisitIsFresh()
    {
        FormWindow w;
        w.click(w.one(QStringLiteral("Ollama")));
        w.typeInto(QStringLiteral("Model IDs"), QStringLiteral("llama3"));
        w.typeInto(QStringLiteral("API key"), QStringLiteral("k"));
        // Makes sure the view really holds the key, so that the empty field on the second visit
        // means something.
        QTRY_COMPARE(w.form()->apiKey(), QStringLiteral("k"));
        w.click(w.one(QStringLiteral("Skip")));
        QTRY_COMPARE(w.model.phase().kind, Phase::installed);
        QCOMPARE(storedProviders(), 0);
        // The old view must be gone before the second visit; otherwise the lookups below could
        // find it and its old values.
        QTRY_VERIFY(!w.form());
        QCOMPARE(SetupPresenter(w.model.state()).modelSourceSavedText(), QString());
        // The item exists on the installed screen but stays hidden, as Skip has saved nothing.
        QVERIFY(!w.window->findChild<QQuickItem*>(QStringLiteral("modelSourceSaved"))->isVisible());

        w.click(w.one(QStringLiteral("Set up a model source (optional)")));
        QTRY_COMPARE(w.model.phase().kind, Phase::onlineModelSetup);
        QTRY_VERIFY(w.form());
        QCOMPARE(w.form()->kind(), OnlineModelSetupView::Kind::lmStudio);
        // The picker must be back at the first segment too, and not just the view's kind.
        QCOMPARE(w.control(QStringLiteral("Provider kind"))->property("currentIndex").toInt(), 0);
        QCOMPARE(w.fieldText(QStringLiteral("Name")), QStringLiteral("LM Studio"));
        QCOMPARE(w.fieldText(QStringLiteral("Base URL")), QStringLiteral("http://localhost:1234"));
        QCOMPARE(w.fieldText(QStringLiteral("Model IDs")), QString());
        QCOMPARE(w.fieldText(QStringLiteral("API key")), QString());
        QVERIFY(!w.saveEnabled());
    }

    void tabVisitsTheControlsInReadingOrder()
    {
        FormWindow w;
        w.click(w.one(QStringLiteral("Online")));
        // Set on the view directly, as this test is about focus and not typing. All three are
        // needed to enable Save: a disabled button is left out of the Tab order and the last step
        // would fail.
        w.form()->setModelIDs(QStringLiteral("m"));
        w.form()->setBaseURL(QStringLiteral("https://models.example.net/v1"));
        w.form()->setApiKey(QStringLiteral("k"));
        QTRY_VERIFY(w.saveEnabled());
        // The order on screen from top to bottom, under the names that control() understands. A
        // control added to the form has to be added here as well.
        const QStringList order{"Provider kind", "Preset", "Name", "Base URL", "Model IDs", "API key",
                                "Skip", "Test connection", "Save & Finish"};
        w.control(order.first())->forceActiveFocus(Qt::TabFocusReason);
        for (qsizetype i = 1; i < order.size(); ++i) {
            QTest::keyClick(w.window, Qt::Key_Tab);
            QQuickItem* expected = w.control(order.at(i));
            // Checked right after the key press without waiting, since Tab moves the focus before
            // keyClick() returns. The message names the first control that was missed.
            QVERIFY2(expected && expected->hasActiveFocus(), qPrintable(order.at(i)));
        }
    }
};

// Unlike the provider tests this needs a GUI application, because it opens a real window and sends
// it events.
QTEST_MAIN(TestModelSourceForm)
#include "tst_ModelSourceForm.moc"
