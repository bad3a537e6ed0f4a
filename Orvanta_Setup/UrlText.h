#pragma once
// One rule, used wherever text becomes a URL (manifest entries, the download record, a typed
// custom URL): empty text and text that does not parse strictly give nothing. A relative
// reference is a valid parse.

#include <QString>
#include <QUrl>
#include <optional>

inline std::optional<QUrl> parseUrl(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}
