#pragma once
// The representative states of every screen, each a name and a way to put a model into it. The
// screenshot tool renders them all; the window tests reuse some of them.

#include "SetupViewModelStage.h"

class OnlineModelSetupView;

#include <QList>
#include <QString>
#include <functional>

struct Scene
{
    QString name;
    std::function<void(SetupViewModelStage&)> stage;
    // Disclosure groups (by object name) opened after the screen is built.
    QStringList expand;
    // Text typed into the custom URL field after the screen is built.
    QString typedUrl;
    // What is done to the model-source form after the screen is built.
    std::function<void(OnlineModelSetupView&)> form = {};
};

QList<Scene> allScenes(const QString& scratchFolder);
