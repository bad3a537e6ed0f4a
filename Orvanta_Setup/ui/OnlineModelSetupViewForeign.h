#pragma once
// The model-source form's logic as QML knows it: each form screen creates its own, so that every
// visit of the form starts from the initial values.

#include "OnlineModelSetupView.h"

#include <QtQml/qqml.h>

struct OnlineModelSetupViewForeign
{
    Q_GADGET
    QML_FOREIGN(OnlineModelSetupView)
    QML_NAMED_ELEMENT(OnlineModelSetupView)
};
