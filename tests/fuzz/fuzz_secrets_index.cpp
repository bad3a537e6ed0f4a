// The secrets index is shared with the installed application: merging an entry into whatever is
// on disk either refuses or keeps every other entry exactly as read, in order.
#include "FuzzCheck.h"
#include "SetupSecretsStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray current = fuzzBytes(data, size);
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    const SetupSecretsStore::Metadata entry{QStringLiteral("openai-api-key"), QStringLiteral("global"), true,
                                            QStringLiteral("note"), when, when};
    const auto merged = SetupSecretsStore::mergedIndex(current, entry, QStringLiteral("index.json"));
    if (!merged)
        return 0;
    const QJsonArray before = QJsonDocument::fromJson(current).array();
    const QJsonDocument document = QJsonDocument::fromJson(*merged);
    FUZZ_CHECK(document.isArray());
    const QJsonArray after = document.array();
    FUZZ_CHECK(after.size() == before.size() || after.size() == before.size() + 1);
    qsizetype matches = 0;
    for (qsizetype i = 0; i < after.size(); ++i) {
        const QJsonObject object = after.at(i).toObject();
        const bool isEntry = object.value(QStringLiteral("name")) == QJsonValue(entry.name) &&
                             object.value(QStringLiteral("scopeKind")) == QJsonValue(entry.scopeKind);
        // Only the first entry of that name and scope is ours to change.
        if (isEntry && matches++ == 0) {
            FUZZ_CHECK(object.value(QStringLiteral("synced")) == QJsonValue(true));
            FUZZ_CHECK(object.value(QStringLiteral("note")) == QJsonValue(QStringLiteral("note")));
            continue;
        }
        FUZZ_CHECK(i < before.size());
        FUZZ_CHECK(after.at(i) == before.at(i));
    }
    FUZZ_CHECK(matches >= 1);
    return 0;
}
