/*
 * Keeps the widths of table columns and side panes in the settings store and applies them to
 * widgets. Column widths are stored as shares that sum to one, in a JSON object keyed by table
 * under one settings key. They are checked against a per-table fallback on every read and become
 * whole pixel widths only at layout time. During a drag, ColumnHeader and ResizablePane keep the
 * width in memory (m_live), lay out from it and ignore store changes. They write to Defaults once,
 * when the drag or reset spring ends, and lay out again on the resulting change.
 */
#include "ResizableColumns.h"

#include <utility>

#include "DesignSystem.h"
#include "Notices.h"

#include "Platform/Defaults.h"
#include "Platform/Localization.h"

#include <QEvent>
#include <QJsonArray>
#include <QLabel>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Malformed data and any top level other than an object both give nullopt, so readers use the
// fallback and writers start from an empty object.
std::optional<QJsonObject> decode(const QByteArray &data)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

} // namespace

namespace ColumnSizing {

// Stored shares are used only if there are exactly as many as the fallback has, each is a positive
// finite number, and they sum to one. For example, [0.3, 0.3, 0.3] sums to 0.9 and yields the
// fallback.
QList<double> shares(const QByteArray &data, const QString &key, const QList<double> &fallback)
{
    const std::optional<QJsonObject> object = decode(data);
    if (!object || !object->value(key).isArray())
        return fallback;
    const QJsonArray stored = object->value(key).toArray();
    if (stored.isEmpty() || stored.size() != fallback.size())
        return fallback;
    QList<double> values;
    double sum = 0;
    for (const QJsonValue &v : stored) {
        if (!v.isDouble())
            return fallback;
        const double share = v.toDouble();
        if (!std::isfinite(share) || share <= 0)
            return fallback;
        values << share;
        sum += share;
    }
    return std::abs(sum - 1) < 0.01 ? values : fallback;
}

// The array replaces only this table's entry; other tables' entries in the same object are kept.
// If the data is not an object, the result holds this table alone.
QByteArray saving(const QList<double> &shares, const QString &key, const QByteArray &data)
{
    QJsonObject object = decode(data).value_or(QJsonObject());
    QJsonArray array;
    for (double share : shares) {
        // JSON has no form for these; the stored data stays as it was.
        if (!std::isfinite(share))
            return data;
        array.append(share);
    }
    object.insert(key, array);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Moves only the border between columns index and index+1, so their sum and every other share stay
// put. Each of the two keeps at least 60 pixels, or half the pair when the pair is under 120
// pixels wide. For example, with shares 0.3 and 0.32, a width of 1000 and a delta of 100: pair
// 0.62, minimum 0.06, left min(0.4, 0.56) = 0.4, right 0.22.
QList<double> dragged(QList<double> shares, int index, double delta, double width)
{
    // A zero or NaN width, an index with no right neighbour, or a non-finite delta leaves the
    // shares unchanged.
    if (!(width > 0) || index < 0 || index + 1 >= shares.size() || !std::isfinite(delta))
        return shares;
    const double pair = shares[index] + shares[index + 1];
    const double minimum = std::min(pair * 0.5, 60 / width);
    const double left = std::max(std::min(shares[index] + delta / width, pair - minimum), minimum);
    shares[index] = left;
    shares[index + 1] = pair - left;
    return shares;
}

// Reads the current shares, moves the border and merges the result back into the stored data.
QByteArray applyDrag(const QByteArray &data, const QString &key, const QList<double> &fallback, int index,
                     double delta, double width)
{
    return saving(dragged(shares(data, key, fallback), index, delta, width), key, data);
}

QByteArray reset(const QByteArray &data, const QString &key, const QList<double> &fallback)
{
    return saving(fallback, key, data);
}

// Each width is the difference of two rounded cumulative edges. For shares 0.5 and 0.5 at 3 pixels
// the edges are 2 and 3, giving widths 2 and 1.
QList<int> widths(const QList<double> &shares, int width)
{
    // Rounded edges, so that the rounding never adds up to a gap or an overflow.
    QList<int> result;
    double edge = 0;
    int previous = 0;
    for (double share : shares) {
        edge += share;
        const int next = int(std::lround(edge * width));
        result << next - previous;
        previous = next;
    }
    // Shares only need to sum within 0.01 of one, so the last column absorbs the remainder. At a
    // sum of 0.99 over 100 pixels, it gains 1.
    if (!result.isEmpty())
        result.last() += width - previous;
    return result;
}

// An unknown table gets an empty list, and then shares() also returns it empty.
QList<double> fallback(const QString &table)
{
    if (table == rulesBrowser)
        return {0.06, 0.2, 0.5, 0.24};
    if (table == ruleTable)
        return {0.3, 0.32, 0.2, 0.18};
    if (table == groupTable)
        return {0.18, 0.22, 0.6};
    return {};
}

} // namespace ColumnSizing

namespace PaneSizing {

// Pane keys are written as Latin-1 views: they are not symbol names.

double shown(double stored, Range range)
{
    // When upper is below lower, the range collapses to lower; std::clamp needs its low bound not
    // above its high one.
    return std::clamp(stored, range.lower, std::max(range.lower, range.upper));
}

// A trailing-edge pane widens as the pointer moves right, a leading-edge one as it moves left. For
// example, start 340, translation −50, leading edge gives 390.
double dragged(double start, double translation, Edge edge, Range range)
{
    return shown(edge == Edge::trailing ? start + translation : start - translation, range);
}

Pane requestsDetail()
{
    return {QString(QLatin1StringView("requests.detail")), 340, {260, 620}, Edge::leading};
}

Pane activeRequestsDetail()
{
    return {QString(QLatin1StringView("requests.activeDetail")), 340, {260, 620}, Edge::leading};
}

Pane configProfiles()
{
    return {QString(QLatin1StringView("config.profiles")), 260, {220, 400}, Edge::trailing};
}

Pane dashboardApplications(double viewWidth)
{
    // The upper bound follows the view: 24% of its width, at most 260 and at least the lower bound
    // 160. A 900-pixel view gives 216.
    return {QString(QLatin1StringView("dashboard.applications")), 200, {160, std::max(160.0, std::min(0.24 * viewWidth, 260.0))},
            Edge::trailing};
}

Pane dashboardInspector(double viewWidth)
{
    // Likewise 32% of the view, capped at 400 and at least 240. A 1000-pixel view gives 320.
    return {QString(QLatin1StringView("dashboard.inspector")), 280, {240, std::max(240.0, std::min(0.32 * viewWidth, 400.0))},
            Edge::leading};
}

} // namespace PaneSizing

// ---- ColumnHeader

ColumnHeader::ColumnHeader(Defaults &defaults, QString table, QStringList titles, QList<double> fallback,
                           QWidget *parent)
    : QWidget(parent), m_defaults(defaults), m_table(std::move(table)), m_fallback(std::move(fallback))
{
    setMinimumHeight(28);
    for (const QString &title : titles) {
        auto *label = new TokenLabel(Localization::translate(title), DS::FontToken::smallStrong, DS::ColorToken::ink2, this);
        label->setElideMode(Qt::ElideRight);
        m_titles << label;
    }
    // One handle per border, so n titles get n−1 handles, and handle i sits after column i.
    for (qsizetype i = 0; i + 1 < titles.size(); ++i) {
        auto *handle = new ColumnResizeHandle(this);
        // A drag moves the columns in memory and stores the shares once, when it ends: writing the
        // settings file at every mouse move made a drag stutter.
        connect(handle, &ColumnResizeHandle::resize, this, [this, i](double delta) {
            // The handle sends the change since its previous move, so each step applies to the
            // shares already moved.
            m_live = ColumnSizing::dragged(shares(), int(i), delta, columnArea());
            layoutCells();
            Q_EMIT sharesChanged();
        });
        connect(handle, &ColumnResizeHandle::dragEnded, this, [this] {
            if (!m_live)
                return;
            // m_live is cleared before the write so that the store's change notification, which is
            // ignored while m_live holds, lays the columns out again.
            const QList<double> moved = *std::exchange(m_live, std::nullopt);
            const QByteArray data = m_defaults.data(ColumnSizing::sharesKey).value_or(QByteArray());
            m_defaults.setData(ColumnSizing::sharesKey, ColumnSizing::saving(moved, m_table, data));
        });
        connect(handle, &ColumnResizeHandle::reset, this, [this] {
            m_live.reset();
            const QByteArray data = m_defaults.data(ColumnSizing::sharesKey).value_or(QByteArray());
            m_defaults.setData(ColumnSizing::sharesKey, ColumnSizing::reset(data, m_table, m_fallback));
            layoutCells();
            Q_EMIT sharesChanged();
        });
        m_handles << handle;
    }
    connect(&m_defaults, &Defaults::changed, this, [this](const QString &key) {
        // While a drag holds shares in memory, store changes are skipped so they do not pull the
        // columns back mid-drag.
        if (key != ColumnSizing::sharesKey || m_live)
            return;
        layoutCells();
        Q_EMIT sharesChanged();
    });
}

QList<double> ColumnHeader::shares() const
{
    if (m_live)
        return *m_live;
    return ColumnSizing::shares(m_defaults.data(ColumnSizing::sharesKey).value_or(QByteArray()), m_table, m_fallback);
}

void ColumnHeader::setSpacing(Spacing spacing)
{
    m_spacing = spacing;
    layoutCells();
    Q_EMIT sharesChanged();
}

void ColumnHeader::setTitleFont(DS::FontToken font)
{
    for (TokenLabel *title : std::as_const(m_titles))
        title->label()->setFont(DS::font(font));
}

int ColumnHeader::columnArea() const
{
    // Example: three titles, width 600, leading and trailing 10 each, gap 8 gives 600 − 20 − 16 =
    // 564. The result never goes below zero.
    const qsizetype gaps = std::max<qsizetype>(0, m_titles.size() - 1);
    return std::max(0, width() - m_spacing.leading - m_spacing.trailing - int(gaps) * m_spacing.gap);
}

QList<int> ColumnHeader::columnWidths() const
{
    return ColumnSizing::widths(shares(), columnArea());
}

void ColumnHeader::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    layoutCells();
}

void ColumnHeader::layoutCells()
{
    const QList<int> widths = columnWidths();
    int x = m_spacing.leading;
    // The loop stops at the shorter list, since the widths count follows the fallback while the
    // labels count follows the titles.
    for (qsizetype i = 0; i < m_titles.size() && i < widths.size(); ++i) {
        // Without a gap, the label is inset 12 on the leading side and 8 on the trailing side
        // within its cell.
        if (m_spacing.gap > 0)
            m_titles[i]->setGeometry(x, 0, widths[i], height());
        else
            m_titles[i]->setGeometry(x + 12, 0, std::max(0, widths[i] - 20), height());
        x += widths[i];
        // Over the cell's trailing edge, moved 12 points to the right (into the gap, if any).
        if (i < m_handles.size())
            m_handles[i]->setGeometry(x, (height() - 28) / 2, 12, 28);
        x += m_spacing.gap;
    }
}

// ---- ColumnResizeHandle

ColumnResizeHandle::ColumnResizeHandle(QWidget *parent) : QWidget(parent)
{
    setFixedSize(12, 28);
    setCursor(Qt::SizeHorCursor);
    setToolTip(Localization::translateKey(u"拖动调整列宽，双击恢复默认"_s));
    setAccessibleName(Localization::translateKey(u"调整列宽"_s));
}

void ColumnResizeHandle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(QRectF((width() - 1) / 2.0, (height() - 18) / 2.0, 1, 18), DS::color(DS::ColorToken::stroke, this));
}

void ColumnResizeHandle::dragTo(double translation)
{
    // Emits the step since the previous call; m_last returns to zero at the drag's end so the next
    // drag starts from nothing.
    Q_EMIT resize(translation - m_last);
    m_last = translation;
}

void ColumnResizeHandle::endDrag()
{
    m_last = 0;
    Q_EMIT dragEnded();
}

void ColumnResizeHandle::mousePressEvent(QMouseEvent *e)
{
    // Only a left press starts a drag; other buttons leave m_pressX empty, so moves and releases
    // do nothing.
    if (e->button() == Qt::LeftButton)
        m_pressX = e->globalPosition().x();
}

void ColumnResizeHandle::mouseMoveEvent(QMouseEvent *e)
{
    if (m_pressX)
        dragTo(e->globalPosition().x() - *m_pressX);
}

void ColumnResizeHandle::mouseReleaseEvent(QMouseEvent *)
{
    // A release without a left press does not emit dragEnded.
    if (!m_pressX)
        return;
    m_pressX.reset();
    endDrag();
}

void ColumnResizeHandle::mouseDoubleClickEvent(QMouseEvent *)
{
    Q_EMIT reset();
}

// ---- ResizablePane

class PaneHandle : public QWidget {
public:
    // The handle is a child of the pane's parent when there is one, so it can sit just outside the
    // pane's bounds.
    explicit PaneHandle(ResizablePane *pane, QWidget *parent) : QWidget(parent), m_pane(pane)
    {
        setCursor(Qt::SizeHorCursor);
        setAttribute(Qt::WA_Hover);
        setToolTip(Localization::translate(u"拖动调整宽度，双击恢复默认"_s));
    }
    bool hovering = false;

protected:
    void paintEvent(QPaintEvent *) override
    {
        // At rest it draws nothing. Hovered or pressed, it draws a 3-point accent capsule with 24
        // points kept clear at top and bottom.
        if (!hovering && !m_pressX)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor c = DS::color(DS::ColorToken::accent, this);
        c.setAlphaF(0.55 * c.alphaF());
        QPainterPath capsule;
        const QRectF bar((width() - 3) / 2.0, 24, 3, std::max(0, height() - 48));
        capsule.addRoundedRect(bar, 1.5, 1.5);
        p.fillPath(capsule, c);
    }
    void enterEvent(QEnterEvent *) override
    {
        hovering = true;
        update();
    }
    void leaveEvent(QEvent *) override
    {
        hovering = false;
        update();
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton)
            m_pressX = e->globalPosition().x();
    }
    void mouseMoveEvent(QMouseEvent *e) override
    {
        // A drag begins after one point of movement.
        if (m_pressX && (m_moved || std::abs(e->globalPosition().x() - *m_pressX) >= 1)) {
            m_moved = true;
            if (m_pane)
                m_pane->dragTo(e->globalPosition().x() - *m_pressX);
        }
    }
    void mouseReleaseEvent(QMouseEvent *) override
    {
        // Every release ends the drag; endDrag stores only when a live width exists, so a plain
        // click writes nothing.
        m_pressX.reset();
        m_moved = false;
        if (m_pane)
            m_pane->endDrag();
        update();
    }
    void mouseDoubleClickEvent(QMouseEvent *) override
    {
        if (m_pane)
            m_pane->resetWidth();
    }

private:
    // The handle can outlive the pane when it belongs to the pane's parent; these calls then do
    // nothing.
    QPointer<ResizablePane> m_pane;
    std::optional<double> m_pressX;
    bool m_moved = false;
};

ResizablePane::ResizablePane(Defaults &defaults, PaneSizing::Pane pane, QWidget *content, QWidget *parent)
    : QWidget(parent), m_defaults(defaults), m_pane(std::move(pane)), m_content(content),
      m_handle(new PaneHandle(this, parent ? parent : this)), m_spring(new QVariantAnimation(this))
{
    m_content->setParent(this);
    m_spring->setDuration(DS::springDurationMs(DS::spring));
    m_spring->setEasingCurve(DS::springCurve(DS::spring));
    // The spring, like a drag, moves the width in memory; the default is stored once it ends.
    connect(m_spring, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        // Only values from a running spring set the live width, so a value emitted while it is
        // stopped does not.
        if (m_spring->state() != QAbstractAnimation::Running)
            return;
        m_live = v.toDouble();
        apply();
    });
    // Storing the default clears the live width and hands layout back to the store.
    connect(m_spring, &QVariantAnimation::finished, this, [this] { store(m_pane.defaultWidth); });
    connect(&m_defaults, &Defaults::changed, this, [this](const QString &key) {
        if (key == PaneSizing::storageKey(m_pane.key) && !m_live)
            apply();
    });
    apply();
}

ResizablePane::~ResizablePane()
{
    // A handle parented to another widget is not deleted with the pane, so it is deleted here; one
    // parented to the pane goes with its children.
    if (m_handle && m_handle->parentWidget() != this)
        delete m_handle.data();
}

QWidget *ResizablePane::handle() const
{
    return m_handle;
}

double ResizablePane::storedWidth() const
{
    return m_defaults.doubleValue(PaneSizing::storageKey(m_pane.key)).value_or(m_pane.defaultWidth);
}

double ResizablePane::shownWidth() const
{
    return PaneSizing::shown(m_live.value_or(storedWidth()), m_pane.range);
}

bool ResizablePane::handleHovered() const
{
    return m_handle && m_handle->hovering;
}

void ResizablePane::setRange(PaneSizing::Range range)
{
    m_pane.range = range;
    apply();
}

void ResizablePane::dragTo(double translation)
{
    // A drag interrupts a reset spring. The start width is taken at the first move, so the
    // translation is always measured from where the drag began.
    m_spring->stop();
    if (!m_dragStart)
        m_dragStart = shownWidth();
    m_live = PaneSizing::dragged(*m_dragStart, translation, m_pane.edge, m_pane.range);
    apply();
}

void ResizablePane::endDrag()
{
    m_dragStart.reset();
    if (m_live)
        store(*m_live);
}

void ResizablePane::store(double width)
{
    m_live.reset();
    m_defaults.setDouble(PaneSizing::storageKey(m_pane.key), width);
    apply(); // also when the store already held it
}

void ResizablePane::resetWidth()
{
    m_dragStart.reset();
    m_spring->stop();
    // With reduce motion, the pane jumps to the default and stores it at once.
    if (DS::reduceMotion()) {
        store(m_pane.defaultWidth);
        return;
    }
    // The spring starts from the width shown now, which may be a live width left by an interrupted
    // drag.
    m_spring->setStartValue(shownWidth());
    m_spring->setEndValue(m_pane.defaultWidth);
    m_spring->start();
}

void ResizablePane::apply()
{
    // The width comes from shownWidth, so it stays clamped to the range; it is rounded once and
    // applied as a fixed width.
    const int width = int(std::lround(shownWidth()));
    setFixedWidth(width);
    m_content->setGeometry(0, 0, width, height());
    placeHandle();
}

void ResizablePane::placeHandle()
{
    if (!m_handle)
        return;
    QWidget *host = m_handle->parentWidget();
    // The 10-point handle sits 3 to 13 points outside the pane's edge. For a 340-wide trailing
    // pane, x is 343.
    const int x = m_pane.edge == PaneSizing::Edge::leading ? -13 : width() - 10 + 13;
    // A handle in the parent gets the pane's local point mapped into the parent's coordinates.
    const QPoint origin = host == this ? QPoint(x, 0) : mapTo(host, QPoint(x, 0));
    m_handle->setGeometry(origin.x(), origin.y(), 10, height());
    m_handle->raise();
}

bool ResizablePane::event(QEvent *e)
{
    // The base class handles the event first so the new size, position or visibility is in place
    // before the handle follows.
    const bool handled = QWidget::event(e);
    if (!m_handle)
        return handled;
    switch (e->type()) {
    case QEvent::Resize:
        m_content->setGeometry(0, 0, width(), height());
        placeHandle();
        break;
    case QEvent::Move:
    case QEvent::Show:
        placeHandle();
        // The handle shows only while the pane is visible, since it is not the pane's child and
        // would not hide with it.
        m_handle->setVisible(isVisible());
        break;
    case QEvent::Hide:
        m_handle->hide();
        break;
    case QEvent::ParentChange:
        // On reparenting, the handle moves to the new parent, or into the pane when there is none,
        // so it stays a sibling beside the pane.
        m_handle->setParent(parentWidget() ? parentWidget() : this);
        placeHandle();
        m_handle->setVisible(isVisible());
        break;
    default:
        break;
    }
    return handled;
}
