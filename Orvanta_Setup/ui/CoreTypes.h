#pragma once
// The core's observable types as QML knows them: the screens receive them from C++ and never
// create them, so they are registered as uncreatable.

#include "InstallLogModel.h"
#include "OnlineModelSetupView.h"
#include "ResumableDownloader.h"
#include "SetupFlowState.h"
#include "SetupPresenter.h"
#include "SetupViewModel.h"

#include <QtQml/qqml.h>

struct SetupViewModelForeign
{
    Q_GADGET
    QML_FOREIGN(SetupViewModel)
    QML_NAMED_ELEMENT(SetupViewModel)
    QML_UNCREATABLE("The application owns the one setup model.")
};

struct SetupPresenterForeign
{
    Q_GADGET
    QML_FOREIGN(SetupPresenter)
    QML_NAMED_ELEMENT(SetupPresenter)
    QML_UNCREATABLE("The window makes the one presenter of the setup model.")
};

// Reached by the screens for its kinds (SetupFlowState.Ready, SetupFlowState.Full): a misspelt
// kind is an error the QML linter reports.
struct SetupFlowStateForeign
{
    Q_GADGET
    QML_FOREIGN(SetupFlowState)
    QML_NAMED_ELEMENT(SetupFlowState)
    QML_UNCREATABLE("The setup model owns its state.")
};

struct ResumableDownloaderForeign
{
    Q_GADGET
    QML_FOREIGN(ResumableDownloader)
    QML_NAMED_ELEMENT(ResumableDownloader)
    QML_UNCREATABLE("The setup model owns its downloader.")
};

// Created by the screen of its phase, afresh each time.
struct OnlineModelSetupViewForeign
{
    Q_GADGET
    QML_FOREIGN(OnlineModelSetupView)
    QML_NAMED_ELEMENT(OnlineModelSetupView)
};

struct InstallLogModelForeign
{
    Q_GADGET
    QML_FOREIGN(InstallLogModel)
    QML_NAMED_ELEMENT(InstallLogModel)
    QML_UNCREATABLE("The setup model owns its log.")
};
