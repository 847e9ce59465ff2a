#include "TextFaces.h"

#include "Symbols.h"

#include "Platform/Localization.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QMutex>

namespace TextFaces {
namespace {

QMutex g_lock;
bool g_loaded = false;
QString g_family;
QHash<QString, bool> g_wide;

} // namespace

QString punctuationFamily()
{
    QMutexLocker locker(&g_lock);
    if (!g_loaded) {
        g_loaded = true;
        for (const char *style : {"Regular", "Medium", "Bold"}) {
            const QString path = Symbols::resourcesDirectory() + QStringLiteral("/fonts/PalvexPunctuation-%1.otf").arg(QLatin1String(style));
            if (!QFile::exists(path))
                continue;
            const QStringList loaded = QFontDatabase::applicationFontFamilies(QFontDatabase::addApplicationFont(path));
            if (!loaded.isEmpty())
                g_family = loaded.front();
        }
    }
    return g_family;
}

bool widePunctuation(const QString &family)
{
    {
        QMutexLocker locker(&g_lock);
        const auto known = g_wide.constFind(family);
        if (known != g_wide.constEnd())
            return *known;
    }
    // Measured at the captions' size and weight: the face made for it is one the window draws with
    // anyway, where a size of its own cost the start a font engine (a fontconfig match over every
    // installed font).
    constexpr int probeSize = 12;
    QFont f(family);
    f.setPixelSize(probeSize);
    // A full-width quote is as wide as a Han character; a proportional one is half that or less.
    const bool wide = QFontMetricsF(f).horizontalAdvance(QChar(0x201C)) > 0.8 * probeSize;
    QMutexLocker locker(&g_lock);
    g_wide.insert(family, wide);
    return wide;
}

QStringList families(const QString &family)
{
    if (!Localization::isEnglish() || !widePunctuation(family))
        return {family};
    const QString marks = punctuationFamily();
    return marks.isEmpty() ? QStringList{family} : QStringList{marks, family};
}

void fitApplicationFont()
{
    QFont f = QApplication::font();
    const QStringList wanted = families(f.family());
    if (wanted.size() < 2)
        return;
    f.setFamilies(wanted);
    QApplication::setFont(f);
}

} // namespace TextFaces
