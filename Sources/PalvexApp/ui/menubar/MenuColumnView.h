// A menu row drawn in code: the name on the left and, in one right-hand column shared by the
// menu, a plain detail, a latency badge or the outbound-mode badge; its own highlight, check
// mark, icon and submenu arrow. A click released inside closes the menu, then triggers the row.
#pragma once

#include "ui/menubar/MenuBadges.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <optional>

class QAction;

class MenuColumnView : public QWidget {
    Q_OBJECT
public:
    // Geometry of a row.
    static constexpr double leftInset = 24;
    static constexpr double imageGap = 6;
    static constexpr double columnGap = 24;
    static constexpr double rightInset = 12;
    static constexpr double arrowInset = 28;
    static constexpr double nameHeight = 16;
    static constexpr QSizeF modeBadgeSize { 24, 18 };
    static constexpr double plainDetailHeight = 16;
    static constexpr double iconSize = 16;
    // Set on an action whose icon is only for menus exported without their widgets (a latency
    // dot): the row does not draw it.
    static constexpr const char *exportIconProperty = "menuRowExportIcon";
    static bool hasImage(const QAction *item);

    struct Content {
        QString name;                  // untranslated; translated when drawn
        std::optional<QString> detail; // untranslated
        QColor detailColor;            // plain detail text; invalid: the tertiary label colour
        bool reservesArrow = false;
        std::optional<MenuModeBadge> badge;
        bool dimmed = false;
        bool operator==(const Content &) const = default;
    };

    MenuColumnView(QAction *item, Content content, QSize size, QWidget *parent = nullptr);

    const Content &content() const { return m_content; }
    void setContent(Content content);
    void setRowSize(QSize size);
    QAction *item() const { return m_item; }

    // The name font (the menu's) and the detail font (monospaced, same size).
    static QFont nameFont();
    static QFont detailFont();
    // The width a row needs: left part, name, right part and the right inset, rounded up.
    static double requiredWidth(const QAction *item, const QString &name, const std::optional<QString> &detail,
        bool reservesArrow, std::optional<MenuModeBadge> badge);

    QRectF detailRect() const;
    QRectF nameRect() const;
    // Closes the menu, then triggers the item; nothing for a missing, disabled or submenu item.
    void activate();
    // Drawn highlighted whatever the pointer does (pictures).
    void setForcedHighlight(bool on);

    QSize sizeHint() const override { return m_size; }
    QSize minimumSizeHint() const override { return m_size; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool highlighted() const;
    double imageOffset() const;
    std::optional<QString> shownDetail() const;

    QPointer<QAction> m_item;
    Content m_content;
    QSize m_size;
    bool m_hovered = false;
    bool m_forcedHighlight = false;
};
