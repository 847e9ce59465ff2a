// The global exit picker of the execution card: "全局出口" and a button showing the current exit,
// which opens a 420 × 380 pop-up with a search over every exit the route offers. Every shown name
// and the search use one label: "DIRECT · 本机直连" for DIRECT, else the short label of the name
// (a subscription node's decoded name). Choosing a row calls `select` (the selected one too) and
// closes the pop-up; the shown exit changes only when Core publishes the new route.
#pragma once

#include "ui/kit/Buttons.h"

#include "api/RouteModels.h"

#include <QFrame>
#include <QWidget>

#include <functional>

class QLineEdit;
class QVBoxLayout;
class RoundIconButton;
class TokenLabel;

namespace GlobalOutbound {
// The label a name is shown and searched by (untranslated).
QString optionLabel(const QString &name);
// The label as shown: DIRECT's in the interface language, every other name as written, cut in the
// middle past BoundedElide::nameLimit characters (a name may be megabytes long).
QString shownLabel(const QString &name);
// The label as a tooltip shows it: untranslated, bounded as shownLabel is.
QString tipLabel(const QString &name);
// The options whose label contains the trimmed query, ignoring case, in their order; all for an
// empty query.
QStringList matching(const QStringList &options, const QString &filter);
} // namespace GlobalOutbound

// One exit of the pop-up's list: a tile, the label (two lines at most) and a check mark that keeps
// its place when hidden.
class GlobalOutboundOption : public KitButton {
    Q_OBJECT
public:
    static constexpr int minimumRowHeight = 44;
    GlobalOutboundOption(const QString &name, bool selected, QWidget *parent = nullptr);
    const QString &name() const { return m_name; }
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *) override;
    double focusRadius() const override { return 9; }

private:
    QRectF labelRect(const QRectF &row) const;
    QString m_name;
    bool m_selected;
};

// The pop-up's content: header with the count, the search, a divider and the list.
class GlobalOutboundPanel : public QFrame {
    Q_OBJECT
public:
    static constexpr QSize panelSize { 420, 380 };
    explicit GlobalOutboundPanel(QWidget *parent = nullptr);
    void setRoute(const GlobalRoute &route);
    QString filter() const;
    void setFilter(const QString &filter);
    // The names listed now, and their rows: a row per exit of the route, those the search leaves
    // out hidden.
    const QStringList &options() const { return m_options; }
    QList<GlobalOutboundOption *> rows() const;
    TokenLabel *countBadge() const { return m_count; }
    TokenLabel *emptyText() const { return m_empty; }
    QLineEdit *searchEdit() const { return m_search; }

Q_SIGNALS:
    void chosen(const QString &name);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    // The rows again for a new route; a keystroke only hides and shows them.
    void rebuild();
    void applyFilter();
    GlobalRoute m_route;
    QStringList m_options;
    QList<GlobalOutboundOption *> m_allRows;
    TokenLabel *m_count;
    QLineEdit *m_search;
    RoundIconButton *m_clear;
    QWidget *m_list;
    QVBoxLayout *m_rows;
    TokenLabel *m_empty;
};

class GlobalOutboundPicker : public QWidget {
    Q_OBJECT
public:
    static constexpr int buttonHeight = 38;
    static constexpr int buttonMaximumWidth = 420;
    GlobalOutboundPicker(GlobalRoute route, bool enabled, std::function<void(const QString &)> select,
                         QWidget *parent = nullptr);
    ~GlobalOutboundPicker() override;
    void setRoute(const GlobalRoute &route);
    void setPickerEnabled(bool enabled);
    const GlobalRoute &route() const { return m_route; }

    // The button's action: an empty search, then the pop-up under the button.
    void open();
    bool presented() const;
    QStringList options() const { return m_panel->options(); }
    QAbstractButton *button() const { return m_button; }
    GlobalOutboundPanel *panel() const { return m_panel; }

private:
    GlobalRoute m_route;
    std::function<void(const QString &)> m_select;
    QAbstractButton *m_button;
    GlobalOutboundPanel *m_panel;
};
