/*
 * Loads the fontconfig set-up and tells which installed family stands in for a requested one.
 */
#include "FontConfiguration.h"

#include <fontconfig/fontconfig.h>

namespace platform::fonts {

void readConfiguration()
{
    FcInit();
}

QString resolvedFamily(const QString& family)
{
    FcPattern* pattern = FcPatternCreate();
    if (!pattern)
        return {};
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.toUtf8().constData()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    // Both substitutions must precede FcFontMatch(), which expects the configuration's aliases and
    // the defaults filled in.
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match)
        return {};
    FcChar8* name = nullptr;
    QString resolved;
    // `name` points into `match`, so it is copied before that is destroyed.
    if (FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name)
        resolved = QString::fromUtf8(reinterpret_cast<const char*>(name));
    FcPatternDestroy(match);
    return resolved;
}

} // namespace platform::fonts
