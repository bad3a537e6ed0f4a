#pragma once
// What the screens show of the setup flow: every text built from the flow's figures, and the
// kinds the screens are chosen and drawn by. It reads the flow's state and never changes it; the
// screens call the model's actions. Each property notifies when a field it is made of changes.
// Main thread.

#include "SetupFlowState.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

class InstallLogModel;
class QTimer;

class SetupPresenter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(SetupFlowState::PhaseKind phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString versionText READ versionText NOTIFY manifestChanged)
    Q_PROPERTY(QString noticeText READ noticeText NOTIFY noticeChanged)
    Q_PROPERTY(bool hasProfile READ hasProfile NOTIFY profileChanged)
    Q_PROPERTY(QString profileHeading READ profileHeading NOTIFY profileChanged)
    Q_PROPERTY(QString memoryText READ memoryText NOTIFY profileChanged)
    Q_PROPERTY(QString freeDiskText READ freeDiskText NOTIFY profileChanged)
    Q_PROPERTY(QVariantMap fullCard READ fullCard NOTIFY manifestChanged)
    Q_PROPERTY(QVariantMap lightCard READ lightCard NOTIFY manifestChanged)
    Q_PROPERTY(SetupFlowState::PackageKind selectedPackage READ selectedPackage NOTIFY selectionChanged)
    Q_PROPERTY(SetupFlowState::PackageKind recommendedPackage READ recommendedPackage NOTIFY recommendationChanged)
    Q_PROPERTY(QString selectionWarning READ selectionWarning NOTIFY selectionWarningChanged)
    Q_PROPERTY(SetupFlowState::FoundPackageKind foundPackage READ foundPackage NOTIFY localPayloadStatusChanged)
    Q_PROPERTY(QString localPayloadSentence READ localPayloadSentence NOTIFY localPayloadStatusChanged)
    Q_PROPERTY(QString otherDownloadSentence READ otherDownloadSentence NOTIFY otherDownloadChanged)
    Q_PROPERTY(QString customUrlPlaceholder READ customUrlPlaceholder CONSTANT)
    Q_PROPERTY(QString packageFormatNote READ packageFormatNote CONSTANT)
    Q_PROPERTY(QString installedCallout READ installedCallout CONSTANT)
    Q_PROPERTY(double downloadFraction READ downloadFraction NOTIFY downloadFiguresChanged)
    Q_PROPERTY(QString percentText READ percentText NOTIFY downloadFiguresChanged)
    Q_PROPERTY(QString downloadSizeText READ downloadSizeText NOTIFY downloadFiguresChanged)
    Q_PROPERTY(QString speedText READ speedText NOTIFY downloadFiguresChanged)
    Q_PROPERTY(QString remainingText READ remainingText NOTIFY downloadFiguresChanged)
    Q_PROPERTY(QString retryText READ retryText NOTIFY downloadFiguresChanged)
    Q_PROPERTY(QString verifyPercentText READ verifyPercentText NOTIFY verifyProgressChanged)
    Q_PROPERTY(QString installPercentText READ installPercentText NOTIFY installProgressChanged)
    Q_PROPERTY(bool hasInstallStartTime READ hasInstallStartTime NOTIFY installStartTimeChanged)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY elapsedTextChanged)
    Q_PROPERTY(InstallLogModel* installLog READ installLog CONSTANT)
    Q_PROPERTY(QString keptPackageCaption READ keptPackageCaption NOTIFY keptPackageChanged)
    Q_PROPERTY(QUrl keptPackageFolder READ keptPackageFolder NOTIFY keptPackageChanged)
    Q_PROPERTY(QString closeQuestion READ closeQuestion NOTIFY phaseChanged)
    Q_PROPERTY(QString modelSourceSavedText READ modelSourceSavedText NOTIFY modelSourceSavedChanged)
    Q_PROPERTY(QString installedVersionText READ installedVersionText NOTIFY installedVersionChanged)

public:
    explicit SetupPresenter(const SetupFlowState& state, QObject* parent = nullptr);
    ~SetupPresenter() override;

    SetupFlowState::PhaseKind phase() const;
    QString versionText() const;
    QString noticeText() const { return m_state.errorMessage().value_or(QString()); }
    bool hasProfile() const { return m_state.profile().has_value(); }
    QString profileHeading() const;
    QString memoryText() const;
    QString freeDiskText() const;
    QVariantMap fullCard() const;
    QVariantMap lightCard() const;
    SetupFlowState::PackageKind selectedPackage() const;
    SetupFlowState::PackageKind recommendedPackage() const;
    // Empty when there is nothing to warn of.
    QString selectionWarning() const;
    SetupFlowState::FoundPackageKind foundPackage() const;
    QString localPayloadSentence() const;
    // A recorded download of another package than the selected one, still lying on disk, named
    // with its figures ("A paused download of Full was found (157.3 MB of 400 MB)."); empty when
    // there is none. The model's selectOtherDownload() selects that package.
    QString otherDownloadSentence() const;
    QString customUrlPlaceholder() const;
    QString packageFormatNote() const;
    QString installedCallout() const;
    // Downloaded share of the expected size; 0 while the size is unknown, above 1 past it.
    double downloadFraction() const { return downloadFraction(m_state.transfer()); }
    QString percentText() const;
    QString downloadSizeText() const;
    QString speedText() const;
    QString remainingText() const;
    // While the transfer keeps failing and retrying: the last error and when the next attempt
    // comes, in one line; empty while bytes flow.
    QString retryText() const;
    QString verifyPercentText() const;
    QString installPercentText() const;
    bool hasInstallStartTime() const { return m_state.installStartTime().has_value(); }
    // "Elapsed: " and the time since the installation began, renewed as each second passes while
    // the installing screen shows the clock; empty otherwise.
    QString elapsedText() const { return m_elapsedText; }
    InstallLogModel* installLog() const;
    // Where a package kept after the installation lies; empty when none is kept.
    QString keptPackageCaption() const;
    QUrl keptPackageFolder() const;
    // What closing the window would cut short, asked before it closes; empty when nothing would.
    QString closeQuestion() const;
    // The installed screen's line saying that a model source was saved; empty before one was.
    QString modelSourceSavedText() const;
    // The choice screen's line: the installed version and whether this release is newer, the same
    // or older; empty when nothing is installed or it is not known.
    QString installedVersionText() const;

    static double downloadFraction(const TransferFigures& transfer);
    // The integer part of fraction × 100 followed by "%", saturating for absurd values.
    static QString percentOf(double fraction);
    static QString elapsedString(const QDateTime& since, const QDateTime& now = QDateTime::currentDateTime());

signals:
    void phaseChanged();
    void manifestChanged();
    void noticeChanged();
    void profileChanged();
    void selectionChanged();
    void recommendationChanged();
    void selectionWarningChanged();
    void localPayloadStatusChanged();
    void otherDownloadChanged();
    void downloadFiguresChanged();
    void verifyProgressChanged();
    void installProgressChanged();
    void installStartTimeChanged();
    void elapsedTextChanged();
    void keptPackageChanged();
    void modelSourceSavedChanged();
    void installedVersionChanged();

private:
    // Renews the elapsed text and, while the clock shows, arms the timer for the next second.
    void updateElapsed();

    const SetupFlowState& m_state;
    QString m_elapsedText;
    QTimer* m_elapsedTimer;
};
