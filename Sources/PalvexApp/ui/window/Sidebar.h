// The main window's sidebar: the panes by section, the dashboard button, the settings row and
// the status footer. Rows are painted buttons; the selected row's highlight is one shape that
// glides from the old row to the new one. The selection lives in the main window.
#pragma once

#include "engine/Pane.h"

#include <QAbstractButton>
#include <QFont>
#include <QPointer>
#include <QWidget>

#include <map>
#include <optional>

class Core;
class QScrollArea;
class QVariantAnimation;
class Sidebar;
class StatusFooter;

class SidebarRow : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int rowHeight = 44;
    // The least height a row takes in a short window, where the rows give up height so that
    // every one of them stays in sight above the foot.
    static constexpr int compactRowHeight = 36;
    static constexpr qreal radius = 11;

    SidebarRow(Pane pane, Sidebar *sidebar, QWidget *parent = nullptr);
    Pane pane() const { return m_pane; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    // The row shows the selection (its checked state, which screen readers announce); a click
    // asks for the pane instead of flipping it.
    void nextCheckState() override { }

private:
    Pane m_pane;
    Sidebar *m_sidebar;
    struct Elided {
        QString text;
        bool selected = false;
        int width = -1;
        QFont font;
        QString shown;
    };
    Elided m_elided;
};

// "面板": opens the dashboard window.
class DashboardButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit DashboardButton(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;

private:
    bool m_hovering = false;
};

// The pane list's sign that it goes on below its edge (a short window): a soft shade and a
// hairline over the list's bottom, shown only while rows lie out of sight there.
class ScrollCue : public QWidget {
    Q_OBJECT
public:
    static constexpr int shadeHeight = 14;
    explicit ScrollCue(QScrollArea *area);
    // Whether rows lie below the list's edge now.
    bool moreBelow() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *) override;

private:
    void follow();
    QScrollArea *m_area;
};

class Sidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr int minWidth = 212;
    static constexpr int maxWidth = 252;

    explicit Sidebar(Core &core, QWidget *parent = nullptr);

    std::optional<Pane> pane() const { return m_pane; }
    // The window's selection; the highlight glides to the new row (at once with reduce motion).
    void setPane(std::optional<Pane> pane);
    SidebarRow *row(Pane pane) const;
    DashboardButton *dashboardButton() const { return m_dashboard; }
    StatusFooter *footer() const { return m_footer; }
    ScrollCue *scrollCue() const { return m_cue; }
    // The height every row and the dashboard button have now: rowHeight, less in a short window.
    int rowHeightNow() const { return m_rowHeight; }

    // The row under the pointer: an entry marks its row; a leave clears only its own mark, so a
    // late leave of the old row keeps the new row marked.
    std::optional<Pane> hovered() const { return m_hovered; }
    void rowEntered(Pane pane);
    void rowLeft(Pane pane);
    // How strongly the row's hover mark shows, 0 to 1: it fades in and out over 0.15 s, ease-out
    // (at once with reduce motion or while hidden).
    double hoverLevel(Pane pane) const;
    QVariantAnimation *hoverFade() const { return m_hoverFade; }

    // Where the selection highlight is now, in this widget's coordinates; none without a pane.
    std::optional<QRectF> highlightRect() const;
    // The same in `widget`'s coordinates.
    std::optional<QRectF> highlightRectIn(const QWidget *widget) const;
    bool gliding() const;
    QVariantAnimation *glide() const { return m_glide; }

protected:
    void resizeEvent(QResizeEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    // A row was clicked.
    void paneChosen(Pane pane);
    void dashboardRequested();

private:
    std::optional<QRectF> rowRect(std::optional<Pane> pane) const;
    void repaintRows();
    void repaintGlide();
    // How far the highlight's shadow and rim reach beyond its rectangle.
    static constexpr qreal highlightMargin = 5;
    void fadeHover();

    struct HoverMark {
        double from = 0;
        double now = 0;
    };

    // The rows' height for the sidebar's height: as tall as the designed rows while all fit, else
    // shorter down to compactRowHeight (beyond that the list scrolls, with its cue).
    void fitRows();

    std::map<Pane, SidebarRow *> m_rows;
    QScrollArea *m_list = nullptr;
    int m_rowHeight = SidebarRow::rowHeight;
    DashboardButton *m_dashboard = nullptr;
    StatusFooter *m_footer = nullptr;
    ScrollCue *m_cue = nullptr;
    std::optional<Pane> m_pane;
    std::optional<Pane> m_from; // the row the highlight leaves
    std::optional<QRectF> m_painted; // where the highlight was when the rows last repainted
    std::optional<Pane> m_hovered;
    QVariantAnimation *m_glide = nullptr;
    std::map<Pane, HoverMark> m_marks; // rows whose mark shows or is fading
    QVariantAnimation *m_hoverFade = nullptr;
};
