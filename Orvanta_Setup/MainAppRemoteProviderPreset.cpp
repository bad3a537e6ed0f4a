/*
 * Holds a fixed table of online providers and answers lookups in it by id or by base URL. Both
 * searches walk the same table from the front, so the order of its entries is also the search
 * order.
 */
#include "MainAppRemoteProviderPreset.h"

namespace {

const QString& keyHelpTail()
{
    static const QString tail = QStringLiteral(" — add it in Orvanta Settings → Secrets after launch.");
    return tail;
}

} // namespace

const QList<MainAppRemoteProviderPreset>& MainAppRemoteProviderPreset::presets()
{
    static const QList<MainAppRemoteProviderPreset> table{
        {QStringLiteral("moonshot"), QStringLiteral("Kimi (Moonshot AI)"), QStringLiteral("https://api.moonshot.ai/v1"),
         {QStringLiteral("kimi-k3"), QStringLiteral("kimi-k2.7-code"), QStringLiteral("kimi-k2.7-code-highspeed"),
          QStringLiteral("kimi-k2.6")},
         QStringLiteral("API key from platform.moonshot.ai") + keyHelpTail()},
        {QStringLiteral("dashscope"), QStringLiteral("Qwen (Alibaba DashScope)"),
         QStringLiteral("https://dashscope-intl.aliyuncs.com/compatible-mode/v1"),
         {QStringLiteral("qwen-max"), QStringLiteral("qwen-plus"), QStringLiteral("qwen-turbo")},
         QStringLiteral("API key from Alibaba Cloud DashScope") + keyHelpTail()},
        {QStringLiteral("openrouter"), QStringLiteral("OpenRouter"), QStringLiteral("https://openrouter.ai/api/v1"),
         {QStringLiteral("qwen/qwen3-235b-a22b"), QStringLiteral("moonshotai/kimi-k2")},
         QStringLiteral("API key from openrouter.ai") + keyHelpTail()},
    };
    return table;
}

// The pointer leads into the static table, so callers must not delete it, and it stays valid after
// the call. An id that no entry has gives a null pointer, which callers must check for.
const MainAppRemoteProviderPreset* MainAppRemoteProviderPreset::find(const QString& id)
{
    for (const MainAppRemoteProviderPreset& preset : presets()) {
        if (preset.id == id)
            return &preset;
    }
    return nullptr;
}

// Compares character by character: a trailing slash or different letter case makes the text count
// as no preset's URL.
bool MainAppRemoteProviderPreset::isPresetBaseURL(const QString& text)
{
    for (const MainAppRemoteProviderPreset& preset : presets()) {
        if (preset.baseURL == text)
            return true;
    }
    return false;
}
