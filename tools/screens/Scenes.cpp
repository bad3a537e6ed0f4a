/*
 * Builds a list of named screen states, each holding a function that brings a SetupViewModelStage
 * into that state and, for some, work to do once the window exists. Building the list stages
 * nothing: the lambdas run when a caller invokes them, so times are taken and files created at
 * that moment. Many start from typicalChoice() and then override part of it, which works because a
 * later call on the stage replaces what an earlier one set. Two scenes also write package files
 * below the scratch folder. A scene's name becomes part of its picture's file name, so names must
 * stay unique.
 */
#include "Scenes.h"

#include "OnlineModelSetupView.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

using Phase = SetupViewModel::Phase;
using Selection = SetupViewModel::PayloadSelection;
using LocalStatus = SetupViewModel::LocalPayloadStatus;
using Profile = SetupViewModel::SystemProfile;

// The 42.81 GB quoted in the installing-spinner message is this number in decimal gigabytes;
// change both together.
constexpr qint64 fullBytes = 42811488027LL;
constexpr qint64 lightBytes = 16451827836LL;

// Gives 25 lines in all, a summary and 24 similar errors, to show how the failure screen copes
// with a message far longer than usual.
QString longFailure()
{
    QString text = QStringLiteral("Installation failed: the system installer stopped with status 1.\n");
    // The counter fills %1, so the errors name libmodel-1.so to libmodel-24.so and no two lines
    // are alike.
    for (int i = 1; i <= 24; ++i)
        text += QStringLiteral("dpkg: error processing archive /var/cache/orvanta/Orvanta-1.4.2-full.deb (--unpack): "
                               "trying to overwrite '/opt/orvanta/lib/libmodel-%1.so', which is also in package "
                               "orvanta-models 1.3.0\n")
                    .arg(i);
    return text;
}

// The model-source form: each kind, a preset, the error line and a connection test's line.
void appendModelSourceScenes(QList<Scene>& scenes)
{
    using Kind = OnlineModelSetupView::Kind;
    // Passes through installed before onlineModelSetup, so the form is reached from the installed
    // screen. The lambda captures nothing, so each scene can keep its own copy after this function
    // has returned.
    const auto form = [](SetupViewModelStage& s) { s.typicalChoice().phase({Phase::installed}).phase({Phase::onlineModelSetup}); };
    scenes.append({QStringLiteral("model-source"), form, {}, {}});
    // The last member runs after the window is built, since it needs the form object that the
    // window contains.
    scenes.append({QStringLiteral("model-source-ollama"), form, {}, {}, [](OnlineModelSetupView& f) { f.setKind(Kind::ollama); }});
    scenes.append({QStringLiteral("model-source-online"), form, {}, {}, [](OnlineModelSetupView& f) { f.setKind(Kind::online); }});
    scenes.append({QStringLiteral("model-source-online-preset"), form, {}, {}, [](OnlineModelSetupView& f) {
                       f.setKind(Kind::online);
                       f.setPresetID(QStringLiteral("dashscope"));
                   }});
    scenes.append({QStringLiteral("model-source-error"), form, {}, {}, [](OnlineModelSetupView& f) {
                       // A comma between spaces leaves no model ID once split and trimmed. The
                       // input has to be one that save() refuses: with a usable ID it would go on
                       // to write the preferences.
                       f.setModelIDs(QStringLiteral(" , "));
                       f.save();
                   }});
    // The tallest the form gets: a preset with its help, a long error and a connection result.
    scenes.append({QStringLiteral("model-source-everything"), form, {}, {}, [](OnlineModelSetupView& f) {
                       // The steps build on each other: kind and preset first, then a key and an
                       // address whose host contains a space, which is not a valid URL, so that
                       // save() has something to complain about.
                       f.setKind(Kind::online);
                       f.setPresetID(QStringLiteral("openrouter"));
                       f.setApiKey(QStringLiteral("not-a-real-key"));
                       f.setBaseURL(QStringLiteral("https://open router.ai/api/v1"));
                       f.save();
                       // Before the test the address is pointed at this computer and the key is
                       // emptied, so the connection attempt stays local and carries no key.
                       f.setBaseURL(QStringLiteral("http://localhost:9"));
                       f.setApiKey(QString());
                       f.testConnection();
                   }});
    // Saved (the form's own save would write to the real preferences): back on the installed
    // screen with the line that says so.
    scenes.append({QStringLiteral("installed-model-source-saved"),
                   [form](SetupViewModelStage& s) { form(s); s.modelSourceSaved(QStringLiteral("LM Studio")); }, {}, {}});
    // Nothing is expected to listen on port 9 of this computer, so the test is refused quickly and
    // needs no network.
    scenes.append({QStringLiteral("model-source-connection-refused"), form, {}, {}, [](OnlineModelSetupView& f) {
                       f.setBaseURL(QStringLiteral("http://localhost:9"));
                       f.testConnection();
                   }});
}

} // namespace

// The scratch folder must exist for as long as scenes are being staged, not just during this call,
// because the lambdas that use it keep its path and write there later. Scenes come back in the
// order they are appended, which is also the order they are drawn in.
QList<Scene> allScenes(const QString& scratchFolder)
{
    QList<Scene> scenes;
    scenes.append({QStringLiteral("loading"), [](SetupViewModelStage& s) { s.phase({Phase::loading}); }, {}, {}});
    scenes.append({QStringLiteral("ready"), [](SetupViewModelStage& s) { s.typicalChoice(); }, {}, {}});
    // Sets the phase and nothing else. Without typicalChoice() no manifest, profile or
    // recommendation is supplied, so the ready screen has to manage without them.
    scenes.append({QStringLiteral("ready-no-profile-no-manifest"), [](SetupViewModelStage& s) { s.phase({Phase::ready}); }, {}, {}});
    scenes.append({QStringLiteral("ready-light-recommended-full-selected"),
                   [](SetupViewModelStage& s) {
                       // 17179869184 is 16 x 1024^3, the 16 GB in the text below. typicalChoice()
                       // has already selected Full, and recommendation() leaves the selection
                       // alone, so the screen recommends one package while the other is chosen.
                       s.typicalChoice().profile(Profile{17179869184LL, 80000000000LL});
                       s.recommendation(Selection{Selection::light},
                                        QStringLiteral("This computer has 16 GB memory. The Light installer is recommended; "
                                                       "you can add an online or local model source after installing."));
                   },
                   {}, {}});
    scenes.append({QStringLiteral("ready-partial"),
                   [](SetupViewModelStage& s) {
                       // 3,215,000,000 of 42,811,488,027 bytes is about 7.5 percent of the
                       // package.
                       s.typicalChoice().localPayload(LocalStatus{LocalStatus::partial, 3215000000LL, fullBytes});
                   },
                   {}, {}});
    scenes.append({QStringLiteral("ready-complete"),
                   [](SetupViewModelStage& s) {
                       // Found and expected sizes are equal, as they must be for a status of
                       // complete.
                       s.typicalChoice().localPayload(LocalStatus{LocalStatus::complete, fullBytes, fullBytes});
                   },
                   {}, {}});
    scenes.append({QStringLiteral("ready-installed-older"),
                   [](SetupViewModelStage& s) { s.typicalChoice().installedVersion(QStringLiteral("0.5.9")); }, {}, {}});
    // The trailing -1 is a package revision in the Debian manner, added to the 1.4.2 that the
    // package names in these scenes carry.
    scenes.append({QStringLiteral("ready-installed-same"),
                   [](SetupViewModelStage& s) { s.typicalChoice().installedVersion(QStringLiteral("1.4.2-1")); }, {}, {}});
    // Started again after quitting a Full download: Light is recommended and selected, and the
    // paused Full download is named below it.
    scenes.append({QStringLiteral("ready-other-download-paused"),
                   [scratchFolder](SetupViewModelStage& s) {
                       const QString file = scratchFolder + QStringLiteral("/other/Orvanta-1.4.2-full.pkg");
                       // QFile creates a file but not its folders, so the path has to exist before
                       // the open below.
                       QDir().mkpath(QFileInfo(file).absolutePath());
                       QFile partial(file);
                       // resize() extends the new file to 157,300,000 bytes without any data being
                       // written, so the scene gets a file of the right length cheaply. The record
                       // below gives the same number as its progress; keep the two equal.
                       if (partial.open(QIODevice::WriteOnly))
                           partial.resize(157300000);
                       const Profile small{17179869184LL, 80000000000LL};
                       const Selection light{Selection::light};
                       // The same manifest that typicalChoice() puts into the state, so the reason
                       // text and the recorded URL agree with what the screen shows.
                       const PayloadManifest shown = SetupViewModelStage::manifest();
                       s.typicalChoice().profile(small);
                       s.recommendation(light, SetupViewModel::recommendationReason(small, light, shown));
                       // Has to follow typicalChoice(), which selects Full and would undo it.
                       s.selection(light);
                       s.record(ResumeState{QStringLiteral("full"), shown.full.url.toString(), file, fullBytes,
                                            QString(64, u'a'), 157300000});
                   },
                   {}, {}});
    // Compared with typicalChoice() just the second figure changes, from 500 GB to 20 GB, which is
    // less than the 42.81 GB of the Full package.
    scenes.append({QStringLiteral("ready-disk-warning"),
                   [](SetupViewModelStage& s) { s.typicalChoice().profile(Profile{68719476736LL, 20000000000LL}); }, {}, {}});
    scenes.append({QStringLiteral("ready-embedded-manifest-notice"),
                   [](SetupViewModelStage& s) {
                       s.typicalChoice().errorMessage(QStringLiteral(
                           "Could not reach orvanta.talvecor.com — using embedded release info. The network is unreachable."));
                   },
                   {}, {}});
    scenes.append({QStringLiteral("ready-custom-url"),
                   [](SetupViewModelStage& s) {
                       // The low second figure is used here too, so the custom fields are drawn
                       // together with the state of ready-disk-warning.
                       s.typicalChoice().profile(Profile{68719476736LL, 20000000000LL});
                   },
                   {QStringLiteral("customGroup")}, QStringLiteral("http://127.0.0.1:9/releases/Orvanta-1.4.2-full.deb")});
    // The fields before anything is typed: the example URL in this system's package format.
    scenes.append({QStringLiteral("ready-custom-fields-empty"), [](SetupViewModelStage& s) { s.typicalChoice(); },
                   {QStringLiteral("customGroup")}, {}});
    // With an expected size of 0 there is no total to divide by, so neither a percentage nor a
    // remaining time can be worked out.
    scenes.append({QStringLiteral("downloading-start"),
                   [](SetupViewModelStage& s) { s.typicalChoice().download(0, 0, 0).phase({Phase::downloading}); }, {}, {}});
    // 10,500,000 bytes is about 0.02 percent of the total, and a speed of 0 gives no basis for a
    // remaining time.
    scenes.append({QStringLiteral("downloading-first-bytes"),
                   [](SetupViewModelStage& s) { s.typicalChoice().download(10500000, fullBytes, 0).phase({Phase::downloading}); },
                   {}, {}});
    scenes.append({QStringLiteral("downloading"),
                   [](SetupViewModelStage& s) {
                       // 18,267,000,000 of 42,811,488,027 bytes is 42.67 percent. At 48,200,000
                       // bytes a second the remaining 24.5 GB take about 509 seconds, or eight and
                       // a half minutes.
                       s.typicalChoice().download(18267000000LL, fullBytes, 48200000).phase({Phase::downloading});
                   },
                   {}, {}});
    scenes.append({QStringLiteral("downloading-over-100"),
                   [](SetupViewModelStage& s) {
                       // 1050 of 1000 bytes is 105 percent, to show what the screen does when more
                       // arrives than was announced.
                       s.typicalChoice().download(1050, 1000, 12).phase({Phase::downloading});
                   },
                   {}, {}});
    scenes.append({QStringLiteral("downloading-retrying"),
                   [](SetupViewModelStage& s) {
                       // Stands at the same byte count as the downloading scene but with no speed.
                       // The next attempt is 34 seconds after staging, so a countdown has slightly
                       // less left by the time the picture is taken.
                       s.typicalChoice()
                           .download(18267000000LL, fullBytes, 0)
                           .retrying(QStringLiteral("curl: (7) Failed to connect to releases.talvecor.com port 443 after 3 ms: "
                                                    "Couldn't connect to server"),
                                     7, QDateTime::currentDateTime().addSecs(34))
                           .phase({Phase::downloading});
                   },
                   {}, {}});
    scenes.append({QStringLiteral("paused"), [](SetupViewModelStage& s) { s.typicalChoice().phase({Phase::paused}); }, {}, {}});
    scenes.append({QStringLiteral("verifying"),
                   [](SetupViewModelStage& s) { s.typicalChoice().verifyProgress(0.4267).phase({Phase::verifying}); }, {}, {}});
    scenes.append({QStringLiteral("verified"), [](SetupViewModelStage& s) { s.typicalChoice().phase({Phase::verified}); }, {}, {}});
    scenes.append({QStringLiteral("installing-waiting-for-approval"),
                   [](SetupViewModelStage& s) {
                       // No fraction and no start time: the installer has reported nothing yet and
                       // there is no elapsed time to show.
                       s.typicalChoice()
                           .install(std::nullopt, QStringLiteral("Waiting for the administrator's approval…"), std::nullopt)
                           .phase({Phase::installing});
                   },
                   {}, {}});
    scenes.append({QStringLiteral("installing-spinner"),
                   [](SetupViewModelStage& s) {
                       // A start 75 seconds in the past makes the elapsed time about 1 min 15 s;
                       // the missing fraction is what separates this scene from installing-bar.
                       s.typicalChoice()
                           .install(std::nullopt, QStringLiteral("Installing Orvanta — writing 42.81 GB to disk…"),
                                    QDateTime::currentDateTime().addSecs(-75))
                           .phase({Phase::installing});
                   },
                   {}, {}});
    scenes.append({QStringLiteral("installing-bar"),
                   [](SetupViewModelStage& s) {
                       // 7384 seconds is 2 h 3 min 4 s, so an elapsed time with hours is drawn.
                       s.typicalChoice()
                           .install(0.63, QStringLiteral("Unpacking orvanta (1.4.2)…"),
                                    QDateTime::currentDateTime().addSecs(-7384))
                           .phase({Phase::installing});
                   },
                   {}, {}});
    scenes.append({QStringLiteral("installing-log-500"),
                   [](SetupViewModelStage& s) {
                       s.typicalChoice()
                           .install(0.81, QStringLiteral("Setting up orvanta (1.4.2)…"), QDateTime::currentDateTime().addSecs(-312))
                           .phase({Phase::installing});
                       for (int i = 1; i <= 520; ++i)
                           s.appendLogLine(QStringLiteral("installer:%:%1 — unpacking /opt/orvanta/share/models/block-%2.bin")
                                               .arg(i * 100.0 / 520.0, 0, 'f', 2)
                                               .arg(i));
                   },
                   {QStringLiteral("logGroup")}, {}});
    scenes.append({QStringLiteral("installed"), [](SetupViewModelStage& s) { s.typicalChoice().keepPayload(false).phase({Phase::installed}); }, {}, {}});
    scenes.append({QStringLiteral("installed-kept-package"),
                   [scratchFolder](SetupViewModelStage& s) {
                       const QString folder = scratchFolder + QStringLiteral("/OrvantaSetup/payloads");
                       QDir().mkpath(folder);
                       const QString file = folder + QStringLiteral("/Orvanta-1.4.2-full.pkg");
                       QFile package(file);
                       if (package.open(QIODevice::WriteOnly))
                           package.resize(123456789);
                       // Goes through installing before installed, the order of a real run, with
                       // the destination and the wish to keep the package already set.
                       s.typicalChoice().activeDestination(file).keepPayload(true).phase({Phase::installing}).phase({Phase::installed});
                   },
                   {}, {}});
    scenes.append({QStringLiteral("failed-not-authorised"),
                   [](SetupViewModelStage& s) {
                       s.typicalChoice().phase(Phase::failedWith(QStringLiteral(
                           "Installation failed: The administrator's approval was not given: this account may not "
                           "install software, or no one answered the prompt. Nothing was installed.")));
                   },
                   {}, {}});
    scenes.append({QStringLiteral("failed-short"),
                   [](SetupViewModelStage& s) {
                       s.typicalChoice().phase(Phase::failedWith(QStringLiteral("Enter a valid package URL.")));
                   },
                   {}, {}});
    scenes.append({QStringLiteral("failed-long"),
                   [](SetupViewModelStage& s) { s.typicalChoice().phase(Phase::failedWith(longFailure())); }, {}, {}});
    appendModelSourceScenes(scenes);
    return scenes;
}
