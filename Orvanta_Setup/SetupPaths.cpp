#include "SetupPaths.h"

#include "FileSystem.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

namespace SetupPaths {

QString applicationSupport()
{
    return QDir(platform::fs::applicationSupportDirectory()).filePath(QStringLiteral("OrvantaSetup"));
}

QString payloadsFolder()
{
    return QDir(applicationSupport()).filePath(QStringLiteral("payloads"));
}

static bool isUsableFileName(const QString& name)
{
    constexpr qsizetype maximumNameBytes = 255;
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(QChar(0)) &&
           name.toUtf8().size() <= maximumNameBytes;
}

QString payloadFile(const QUrl& url)
{
    QString name = url.fileName(QUrl::FullyDecoded);
    if (!isUsableFileName(name)) {
        const QByteArray digest = QCryptographicHash::hash(url.toString(QUrl::FullyEncoded).toUtf8(),
                                                           QCryptographicHash::Sha256);
        name = QStringLiteral("Orvanta-package-%1.pkg").arg(QString::fromLatin1(digest.toHex().left(16)));
    }
    // Joined by hand: QDir::filePath() takes a name that starts with ":" for a resource path and
    // returns it alone, which would put the file in the working folder.
    return payloadsFolder() + u'/' + name;
}

bool isInsidePayloadsFolder(const QString& path)
{
    const QFileInfo info(path);
    return info.isAbsolute() && QDir::cleanPath(path) == path && info.path() == payloadsFolder() &&
           isUsableFileName(info.fileName());
}

} // namespace SetupPaths
