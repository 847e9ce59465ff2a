// The stored profiles with the active one marked: a click on a row asks to switch to it, a menu on
// each row asks to duplicate, rename or delete it, and a button reads the list again. It keeps no
// state: it is rebuilt from Core's names, the active profile, Core's profile gate and the draft's
// busy flag, and hands every request to its host's callbacks.
#pragma once

#include "ConfigPageViews.h"

#include <QAbstractButton>
#include <QWidget>

class ConfigDraft;
class QToolButton;
class QVBoxLayout;
class RoundIconButton;
struct UiContext;

class ConfigProfileList : public QWidget {
    Q_OBJECT
public:
    // One profile: the switch button over the row's whole width.
    class Row : public QAbstractButton {
    public:
        Row(const QString &name, bool active, QWidget *parent);
        QString name() const { return m_name; }
        bool isActive() const { return m_active; }
        QSize sizeHint() const override;
        QSize minimumSizeHint() const override;
        bool hasHeightForWidth() const override { return true; }
        int heightForWidth(int width) const override;

    protected:
        void paintEvent(QPaintEvent *) override;

    private:
        QString m_name;
        bool m_active;
    };

    ConfigProfileList(UiContext &context, ConfigDraft &draft, ConfigPageViews::ProfileListCallbacks callbacks,
        QWidget *parent = nullptr);

    // The rows as built now, in order, with their menus.
    QList<Row *> rows() const { return m_rows; }
    QList<QToolButton *> menus() const { return m_menus; }
    RoundIconButton *refreshButton() const { return m_refresh; }
    // The empty-state text, when there are no profiles.
    QWidget *emptyText() const { return m_empty; }

private:
    void rebuild();

    UiContext &m_context;
    ConfigDraft &m_draft;
    ConfigPageViews::ProfileListCallbacks m_callbacks;
    RoundIconButton *m_refresh;
    QVBoxLayout *m_list;
    QWidget *m_empty = nullptr;
    QList<Row *> m_rows;
    QList<QToolButton *> m_menus;
    QList<QWidget *> m_rowFrames;
    QString m_built; // what the rows were built from
};
