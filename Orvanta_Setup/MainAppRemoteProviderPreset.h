#pragma once
// The built-in online providers the model-source form offers, in the order of its picker. Each
// base URL is the provider's public international endpoint and the single constant the form
// compares typed URLs against.

#include <QList>
#include <QString>
#include <QStringList>

struct MainAppRemoteProviderPreset
{
    QString id;
    QString name;
    QString baseURL;
    QStringList suggestedModels;
    QString keyHelp;

    // Built once, on first use; never changes.
    static const QList<MainAppRemoteProviderPreset>& presets();
    // The preset with this id, or nothing ("" is "Custom").
    static const MainAppRemoteProviderPreset* find(const QString& id);
    // Whether `text` is exactly the base URL of some preset.
    static bool isPresetBaseURL(const QString& text);
};
