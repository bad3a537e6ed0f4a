#pragma once
// The release manifest: which release this program installs and where its two packages lie.
// Plain values, copied freely; decoding is all-or-nothing.

#include "SetupError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <optional>

struct PayloadManifest
{
    struct Payload
    {
        QUrl url;
        qint64 sizeBytes = 0;
        QString sha256;
        QString displayName;
        QString summary;
        std::optional<QString> notes;

        bool operator==(const Payload&) const = default;

        QJsonObject toJson() const;
    };

    QString version;
    Payload full;
    Payload light;

    bool operator==(const PayloadManifest&) const = default;

    // Decodes a whole document; the error (domain Decoding) names the first offending key.
    static Result<PayloadManifest> decode(const QByteArray& json);
    QJsonObject toJson() const;
    QByteArray encode() const;
};
