// The frame of a request list's detail pane, shared by the requests page, the active connections
// list and the dashboard's request tabs: an empty state until a row is chosen, then the row's
// content in a scroll area that keeps its place while the same row is shown again with new values
// and starts at the top for another. Each page's pane derives from it and builds its own content;
// what differs in look between them is the variant's, in one place (look()).
#pragma once

#include "ui/kit/DesignSystem.h"

#include <QWidget>

#include <utility>

class CapsuleButton;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

class ListDetailPane : public QWidget {
    Q_OBJECT
public:
    enum class Variant {
        request,          // the requests page: grouped rows in wells
        activeConnection, // the active connections list: stacked fields, "断开连接"
        dashboard,        // the dashboard's request tabs: titled groups of stacked fields
    };
    struct Look {
        int padding;                // around the content
        int spacing;                // between its blocks
        DS::FontToken fieldLabel;   // a stacked field's name
        DS::ColorToken fieldLabelTone;
        DS::ColorToken fieldValueTone;
    };
    static Look look(Variant variant);

    Variant variant() const { return m_variant; }
    QScrollArea *scrollArea() const { return m_scroll; }
    QWidget *emptyState() const { return m_empty; }

protected:
    ListDetailPane(Variant variant, const QString &emptyTitle, const QString &emptyDetail, QWidget *parent);

    // A new content widget with the variant's padding and spacing, and its column.
    std::pair<QWidget *, QVBoxLayout *> makeContent() const;
    // Shows `content` in place of what was there; `samePlace` keeps the scroll position.
    void showContent(QWidget *content, bool samePlace);
    void showEmpty();
    // A field name over its selectable, wrapping value, in the variant's look.
    QVBoxLayout *stackedField(const QString &name, const QString &value) const;
    // "断开连接", enabled as told, emitting `clicked` for the caller to connect.
    static CapsuleButton *makeCloseButton(const QString &objectName, bool enabled);

private:
    Variant m_variant;
    QStackedLayout *m_stack;
    QWidget *m_empty;
    QScrollArea *m_scroll;
};
