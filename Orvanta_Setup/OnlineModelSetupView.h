#pragma once
// The model-source form: its state and every decision it makes, for a QML form that only draws it.
// Built fresh each time the form is shown (its initial values are the defaults of an LM Studio
// server) and left through done(), after a successful save or "Skip". Lives on the main thread;
// save() and testConnection() start main-thread tasks that wait for the keyring and the network
// without blocking it. A result that arrives after the object is gone is dropped.
//
// Every property notifies only on a real change.

#include "Keyring.h"
#include "MainAppRemoteProvider.h"
#include "PlatformWords.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>

class OnlineModelSetupView : public QObject
{
    Q_OBJECT
    // The segment index of the kind: 0 LM Studio, 1 Ollama, 2 Online (kindSegments).
    Q_PROPERTY(int kind READ kindIndex WRITE setKindIndex NOTIFY kindChanged)
    Q_PROPERTY(QStringList kindSegments READ kindSegments CONSTANT)
    Q_PROPERTY(bool showsPresetPicker READ showsPresetPicker NOTIFY kindChanged)
    // "" is "Custom".
    Q_PROPERTY(QString presetID READ presetID WRITE setPresetID NOTIFY presetIDChanged)
    // [{id: "", name: "Custom"}, {id: "moonshot", name: "Kimi (Moonshot AI)"}, …] in picker order.
    Q_PROPERTY(QVariantList presetChoices READ presetChoices CONSTANT)
    // The chosen preset's key help under the picker; "" when none is shown.
    Q_PROPERTY(QString presetKeyHelp READ presetKeyHelp NOTIFY presetKeyHelpChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString baseURL READ baseURL WRITE setBaseURL NOTIFY baseURLChanged)
    Q_PROPERTY(QString baseURLPlaceholder READ baseURLPlaceholder NOTIFY kindChanged)
    Q_PROPERTY(QString modelIDs READ modelIDs WRITE setModelIDs NOTIFY modelIDsChanged)
    Q_PROPERTY(QString apiKey READ apiKey WRITE setApiKey NOTIFY apiKeyChanged)
    Q_PROPERTY(QString apiKeyPlaceholder READ apiKeyPlaceholder NOTIFY kindChanged)
    Q_PROPERTY(QString apiKeyHelp READ apiKeyHelp NOTIFY apiKeyHelpChanged)
    // The last validation or save failure; "" when there is none (the warning row is hidden).
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool saving READ isSaving NOTIFY savingChanged)
    // "Save & Finish": disabled while a field it needs is empty (as typed) or a save runs.
    Q_PROPERTY(bool saveEnabled READ isSaveEnabled NOTIFY saveEnabledChanged)
    Q_PROPERTY(bool skipEnabled READ isSkipEnabled NOTIFY savingChanged)
    Q_PROPERTY(bool testingConnection READ isTestingConnection NOTIFY testingConnectionChanged)
    // The line under the buttons after "Test connection"; "" before the first test.
    Q_PROPERTY(QString connectionResult READ connectionResult NOTIFY connectionResultChanged)
    // The name the source was saved under, once "Save & Finish" has saved it; "" otherwise (also
    // after "Skip"). Set before done().
    Q_PROPERTY(QString savedName READ savedName NOTIFY done)

public:
    using Kind = MainAppRemoteProvider::Kind;

    // `onDone` is connected to done(). The keyring and the words are the system's unless a test
    // gives others.
    explicit OnlineModelSetupView(std::function<void()> onDone = {}, QObject* parent = nullptr);
    OnlineModelSetupView(std::function<void()> onDone, platform::Keyring& keyring,
                         const platform::PlatformWords& words, QObject* parent = nullptr);

    static const QString& lmStudioDefaultURL(); // "http://localhost:1234"
    static const QString& ollamaDefaultURL();   // "http://localhost:11434"

    Kind kind() const { return m_kind; }
    void setKind(Kind kind);
    int kindIndex() const;
    void setKindIndex(int index);
    static QStringList kindSegments();
    bool showsPresetPicker() const { return m_kind == Kind::online; }

    QString presetID() const { return m_presetID; }
    void setPresetID(const QString& presetID);
    static QVariantList presetChoices();
    QString presetKeyHelp() const { return m_presetKeyHelp; }

    QString name() const { return m_name; }
    void setName(const QString& name);
    QString baseURL() const { return m_baseURL; }
    void setBaseURL(const QString& baseURL);
    QString baseURLPlaceholder() const;
    QString modelIDs() const { return m_modelIDs; }
    void setModelIDs(const QString& modelIDs);
    QString apiKey() const { return m_apiKey; }
    void setApiKey(const QString& apiKey);
    QString apiKeyPlaceholder() const;
    QString apiKeyHelp() const { return m_apiKeyHelp; }

    QString errorMessage() const { return m_errorMessage; }
    bool isSaving() const { return m_saving; }
    bool isSaveEnabled() const { return m_saveEnabled; }
    bool isSkipEnabled() const { return !m_saving && !m_finished; }
    bool isTestingConnection() const { return m_testingConnection; }
    QString connectionResult() const { return m_connectionResult; }
    QString savedName() const { return m_savedName; }

    // Fills name and base URL from the kind where they still hold defaults. Runs once when the form
    // is built; kind changes run it again.
    Q_INVOKABLE void applyDefaults();
    // "Save & Finish". Does nothing while Save is disabled.
    Q_INVOKABLE void save();
    // "Skip".
    Q_INVOKABLE void skip();
    // "Test connection". Does nothing while a test runs.
    Q_INVOKABLE void testConnection();

    // The same actions, for callers that wait for them to finish.
    QCoro::Task<> performSave();
    QCoro::Task<> performConnectionTest();

    // The pieces of save() that turn typed text into the record's fields.
    static QString trimmedBaseURL(const QString& typed);
    static QStringList parsedModelIDs(const QString& typed);
    static QString secretName(const QString& trimmedName);

Q_SIGNALS:
    void kindChanged();
    void presetIDChanged();
    void presetKeyHelpChanged();
    void nameChanged();
    void baseURLChanged();
    void modelIDsChanged();
    void apiKeyChanged();
    void apiKeyHelpChanged();
    void errorMessageChanged();
    void savingChanged();
    void saveEnabledChanged();
    void testingConnectionChanged();
    void connectionResultChanged();
    // The form is finished: return to the installed screen.
    void done();

private:
    void applyPreset();
    void setErrorMessage(const QString& message);
    void setSaving(bool saving);
    void setTestingConnection(bool testing);
    void setConnectionResult(const QString& result);
    // What the three derived properties are made of the fields now.
    QString derivedPresetKeyHelp() const;
    QString derivedApiKeyHelp() const;
    bool derivedSaveEnabled() const;
    // Stores the derived properties anew, each notifying only when its value really changed;
    // called after every change of a field they are made of.
    void refreshDerived();

    platform::Keyring& m_keyring;
    const platform::PlatformWords& m_words;
    Kind m_kind = Kind::lmStudio;
    QString m_presetID;
    QString m_name;
    QString m_baseURL;
    QString m_modelIDs;
    QString m_apiKey;
    QString m_errorMessage;
    bool m_saving = false;
    bool m_finished = false;
    bool m_testingConnection = false;
    QString m_connectionResult;
    QString m_savedName;

    // The derived properties (refreshDerived).
    QString m_apiKeyHelp;
    QString m_presetKeyHelp;
    bool m_saveEnabled = false;
};
