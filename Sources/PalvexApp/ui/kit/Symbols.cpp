/*
 * Maps symbol names to glyphs of an icon font and paints them. table() pairs each symbol name with
 * a font name and code point; find() looks a name up, falling back to the name without a ".fill"
 * suffix, and glyph() turns the hit into a one-character string. fontFamily() registers the font
 * once, from the resources directory or a system path, and keeps the family; font() builds a
 * pixel-sized font of it. setResourcesDirectory therefore has to run before the first fontFamily()
 * call. SymbolView draws one such glyph centred in its square, with a tone, an opacity and a
 * bounce scale.
 */
#include "Symbols.h"

#include "Motion.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QMutex>
#include <QPainter>
#include <QVariantAnimation>

namespace Symbols {
namespace {

// Set by setResourcesDirectory; while empty, resourcesDirectory() falls back to the directory
// beside the application.
QString g_resources;
// The registered family, empty until a candidate font loads; since g_tried lets the search run
// only once, a failed search leaves it empty for the rest of the process.
QString g_family;
bool g_tried = false;

} // namespace

// Built on the first call and kept. Symbol names are distinct, but some entries share one font
// name and code point, such as "speedometer" and "gauge.with.dots.needle.33percent".
const std::vector<Entry> &table()
{
    // Code points from the font package's list (scss/_variables.scss); a test checks both.
    static const std::vector<Entry> entries = {
        {"gauge.with.needle", "dashboard", 0xe871},
        {"square.and.arrow.up", "ios_share", 0xe6b8},
        {"folder", "folder", 0xe2c7},
        {"arrow.down.circle", "arrow_circle_down", 0xf181},
        {"arrow.down.circle.fill", "file_download", 0xe2c4},
        {"lock.shield", "verified_user", 0xe8e8},
        {"stethoscope", "medical_services", 0xf109},
        {"arrow.triangle.2.circlepath", "sync", 0xe627},
        {"gearshape", "settings", 0xe8b8},
        {"arrow.up.arrow.down.circle", "swap_vertical_circle", 0xe8d6},
        {"signpost.right", "call_split", 0xe0b6},
        {"link", "link", 0xe157},
        {"link.badge.plus", "add_link", 0xe178},
        {"gauge.with.dots.needle.33percent", "speed", 0xe9e4},
        {"slider.horizontal.3", "tune", 0xe429},
        {"globe.asia.australia", "public", 0xe80b},
        {"line.3.horizontal.decrease.circle", "filter_list", 0xe152},
        {"doc.text", "description", 0xe873},
        {"doc.plaintext", "article", 0xef42},
        {"doc.badge.ellipsis", "restore_page", 0xe929},
        {"doc.badge.plus", "note_add", 0xe89c},
        {"list.bullet", "format_list_bulleted", 0xe241},
        {"flag.checkered", "flag", 0xe153},
        {"circle", "circle", 0xef4a},
        {"network", "device_hub", 0xe335},
        {"wifi", "wifi", 0xe63e},
        {"cable.connector", "settings_ethernet", 0xe8be},
        {"clock", "schedule", 0xe8b5},
        {"curlybraces.square", "code", 0xe86f},
        {"exclamationmark.triangle", "report_problem", 0xe8b2},
        {"exclamationmark.triangle.fill", "warning", 0xe002},
        {"exclamationmark", "priority_high", 0xe645},
        {"menubar.rectangle", "web_asset", 0xe069},
        {"dock.rectangle", "call_to_action", 0xe06c},
        {"power", "power_settings_new", 0xe8ac},
        {"ellipsis", "more_horiz", 0xe5d3},
        {"checkmark", "check", 0xe5ca},
        {"checkmark.circle", "check_circle_outline", 0xe92d},
        {"checkmark.circle.fill", "check_circle", 0xe86c},
        {"arrow.uturn.down", "reply", 0xe15e},
        {"arrow.clockwise", "refresh", 0xe5d5},
        {"bolt", "flash_on", 0xe3e7},
        {"chevron.right", "chevron_right", 0xe5cc},
        {"doc.on.doc", "content_copy", 0xe14d},
        {"hand.tap", "touch_app", 0xe913},
        {"magnifyingglass", "search", 0xe8b6},
        {"scale.3d", "3d_rotation", 0xe84d},
        {"server.rack", "dns", 0xe875},
        {"shield.lefthalf.filled", "security", 0xe32a},
        {"sparkles", "auto_awesome", 0xe65f},
        {"speedometer", "speed", 0xe9e4},
        {"square.stack", "layers", 0xe53b},
        {"xmark", "close", 0xe5cd},
        {"xmark.circle", "cancel", 0xe5c9},
        {"info.circle", "info_outline", 0xe88f},
        {"info.circle.fill", "info", 0xe88e},
        {"square.stack.3d.up", "layers", 0xe53b},
        {"list.bullet.rectangle", "list_alt", 0xe0ee},
        {"arrow.left.and.right", "swap_horiz", 0xe8d4},
        {"globe", "language", 0xe894},
        {"arrow.triangle.branch", "alt_route", 0xf184},
        {"rectangle.split.3x1", "view_week", 0xe8f3},
        {"arrow.up.right.square", "open_in_new", 0xe89e},
        {"exclamationmark.circle", "error_outline", 0xe001},
        {"exclamationmark.circle.fill", "error", 0xe000},
        {"paintbrush", "brush", 0xe3ae},
        {"terminal", "terminal", 0xeb8e},
        {"arrow.down.to.line", "vertical_align_bottom", 0xe258},
        {"trash", "delete", 0xe872},
        {"pause", "pause", 0xe034},
        {"play.fill", "play_arrow", 0xe037},
        {"arrow.up.arrow.down", "swap_vert", 0xe8d5},
        {"sidebar.right", "vertical_split", 0xe949},
        {"doc.text.magnifyingglass", "find_in_page", 0xe880},
        {"person.crop.circle", "account_circle", 0xe853},
        {"sun.max", "wb_sunny", 0xe430},
        {"moon", "dark_mode", 0xe51c},
        {"circle.lefthalf.filled", "brightness_medium", 0xe1ae},
        {"chevron.down", "expand_more", 0xe5cf},
        {"chevron.up", "expand_less", 0xe5ce},
        {"app.dashed", "select_all", 0xe162},
        {"app.badge", "apps", 0xe5c3},
        {"waveform.path", "graphic_eq", 0xe1b8},
        {"chart.bar.xaxis", "bar_chart", 0xe26b},
        {"chart.xyaxis.line", "show_chart", 0xe6e1},
        {"arrow.counterclockwise", "replay", 0xe042},
        {"arrow.down", "arrow_downward", 0xe5db},
        {"arrow.up", "arrow_upward", 0xe5d8},
        {"point.3.connected.trianglepath.dotted", "hub", 0xe9f4},
        {"list.number", "format_list_numbered", 0xe242},
        {"arrow.up.right", "north_east", 0xf1e1},
        {"arrow.up.right.circle", "outbound", 0xe1ca},
        {"chevron.up.chevron.down", "unfold_more", 0xe5d7},
        {"desktopcomputer", "desktop_windows", 0xe30c},
        {"tablecells", "table_chart", 0xe265},
        {"macwindow", "web_asset", 0xe069},
        {"arrow.right", "arrow_forward", 0xe5c8},
        {"nosign", "block", 0xe14b},
        {"plus.circle", "add_circle_outline", 0xe148},
        {"minus.circle", "remove_circle_outline", 0xe15d},
        {"line.3.horizontal", "drag_handle", 0xe25d},
        {"tray", "inbox", 0xe156},
        {"plus", "add", 0xe145},
        {"minus", "remove", 0xe15b},
        {"pencil", "edit", 0xe3c9},
        {"scope", "gps_fixed", 0xe1b3},
        {"square.and.pencil", "edit_note", 0xe745},
        {"bell.badge", "notifications_active", 0xe7f7},
    };
    return entries;
}

std::optional<Entry> find(const QString &symbol)
{
    // A linear scan in table order: the first entry whose symbol equals the name exactly wins.
    const auto lookup = [](const QString &name) -> std::optional<Entry> {
        for (const Entry &e : table())
            if (name == QLatin1StringView(e.symbol))
                return e;
        return std::nullopt;
    };
    if (auto e = lookup(symbol))
        return e;
    // A filled variant without an entry of its own falls back to its plain symbol: "pause.fill"
    // has no entry, so chopping the five characters ".fill" finds "pause". Names with their own
    // entry, such as "info.circle.fill", are already found by the first lookup.
    if (symbol.endsWith(u".fill"))
        return lookup(symbol.chopped(5));
    return std::nullopt;
}

QString glyph(const QString &symbol)
{
    const auto e = find(symbol);
    // An unknown symbol gives an empty string, so painting it draws nothing. Every code point in
    // the table is below 0x10000, so a single QChar holds it.
    return e ? QString(QChar(e->codePoint)) : QString();
}

void setResourcesDirectory(const QString &directory)
{
    // Takes effect only if called before the first fontFamily(), which looks in this directory
    // once and keeps what it found.
    g_resources = directory;
}

QString resourcesDirectory()
{
    // The default is a Resources directory next to the executable's directory, reached through
    // "..".
    return g_resources.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/../Resources") : g_resources;
}

QVariantAnimation *makeBounce(QObject *parent)
{
    // Scale keyframes over 520 ms: from 1 down to 0.8 at 28 %, up to 1.1 at 62 %, and back to 1.
    // The caller connects valueChanged and starts the animation; the parent owns it.
    auto *bounce = new QVariantAnimation(parent);
    bounce->setDuration(520);
    bounce->setStartValue(1.0);
    bounce->setKeyValueAt(0.28, 0.8);
    bounce->setKeyValueAt(0.62, 1.1);
    bounce->setEndValue(1.0);
    return bounce;
}

QString fontFamily()
{
    // The lock covers the whole search, so a second thread waits for the first to finish instead
    // of registering the font again or reading a half-set family.
    static QMutex lock;
    QMutexLocker locker(&lock);
    if (!g_tried) {
        // Marked before searching, so a failed search is not repeated on every call.
        g_tried = true;
        const QString resources = resourcesDirectory();
        const QStringList candidates = {
            resources + QStringLiteral("/fonts/MaterialIcons-Regular.ttf"),
            QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"),
        };
        // The bundled copy comes first, then the system path. A file that exists but yields no
        // family moves on to the next candidate; if none works, the family stays empty and
        // fontLoaded() reports false.
        for (const QString &path : candidates) {
            if (!QFile::exists(path))
                continue;
            const int id = QFontDatabase::addApplicationFont(path);
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (!families.isEmpty()) {
                g_family = families.front();
                break;
            }
        }
    }
    return g_family;
}

bool fontLoaded()
{
    return !fontFamily().isEmpty();
}

QFont font(int pixelSize)
{
    QFont f(fontFamily());
    f.setPixelSize(pixelSize);
    // Stops Qt from substituting a glyph from another font when a code point is missing.
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

} // namespace Symbols

SymbolView::SymbolView(QString symbol, QWidget *parent) : QWidget(parent), m_symbol(std::move(symbol))
{
    // Fixed in both directions, so layouts keep the square size from sizeHint(), which follows the
    // glyph size.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

void SymbolView::setTone(DS::ColorToken tone)
{
    if (tone == m_tone)
        return;
    m_tone = tone;
    update();
}

void SymbolView::setGlyphSize(int pixels)
{
    if (pixels == m_size)
        return;
    m_size = pixels;
    // The size hint changes with the glyph size, so layouts must be told; update() alone would
    // only repaint at the old size.
    updateGeometry();
    update();
}

QSize SymbolView::sizeHint() const
{
    return {m_size, m_size};
}

void SymbolView::bounce()
{
    // With motion off, no bounce runs and the scale stays as it is.
    if (!Motion::animates(this))
        return;
    // Created on the first bounce and reused afterwards; each animation value becomes m_scale and
    // triggers a repaint.
    if (!m_bounce) {
        m_bounce = Symbols::makeBounce(this);
        connect(m_bounce, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_scale = v.toDouble();
            update();
        });
    }
    // QAbstractAnimation::start does nothing while already running, so stopping first restarts a
    // bounce that is still in progress from its beginning.
    m_bounce->stop();
    m_bounce->start();
}

bool SymbolView::bouncing() const
{
    return m_bounce && m_bounce->state() == QAbstractAnimation::Running;
}

void SymbolView::setOpacity(double opacity)
{
    if (opacity == m_opacity)
        return;
    m_opacity = opacity;
    update();
}

void SymbolView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The painter is changed only when opacity or scale differ from 1, so the common case draws
    // untouched.
    if (m_opacity < 1)
        p.setOpacity(m_opacity);
    // Scales about the widget's centre by translating to it, scaling and translating back, so a
    // 1.1 bounce grows the glyph evenly on every side rather than from the top-left corner.
    if (m_scale != 1) {
        const QPointF centre = QRectF(rect()).center();
        p.translate(centre);
        p.scale(m_scale, m_scale);
        p.translate(-centre);
    }
    // The glyph is m_size pixels tall and centred in rect(); the widget's size comes from the same
    // m_size through sizeHint().
    p.setFont(Symbols::font(m_size));
    p.setPen(DS::color(m_tone, this));
    p.drawText(rect(), Qt::AlignCenter, Symbols::glyph(m_symbol));
}
