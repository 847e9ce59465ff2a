// The policies page's execution card: the outbound mode and its switch, the path the traffic
// takes in that mode as a row of chips ending at the node it leaves through, the global exit
// picker while the mode is global, and a note on what the mode means. It keeps no state: the page
// hands it its organization of the profile, and it reads the mode, the run state, the routing gate
// and the global route from Core each time it refreshes.
#pragma once

#include "config/PolicyOrganization.h"
#include "engine/SharedEnums.h"
#include "ui/kit/Surfaces.h"

#include <QStringList>
#include <QWidget>

class GlassSegmented;
class GlobalOutboundPicker;
class OutboundPathFlowLayout;
class QVBoxLayout;
class TokenLabel;
struct UiContext;

// One hop of the path: an arrow from the previous hop (all but the first), then the name's short
// label (cut in the middle past BoundedElide::nameLimit characters) on a capsule; the last hop is
// the accented one.
class PathChip : public QWidget {
    Q_OBJECT
public:
    static constexpr int chipHeight = 26;
    static constexpr int arrowWidth = 10;
    static constexpr int gap = 6;
    PathChip(const QString &name, bool first, bool last, QWidget *parent = nullptr);
    const QString &label() const { return m_label; }
    bool isLast() const { return m_last; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QFont labelFont() const;
    QString m_label;
    bool m_first;
    bool m_last;
};

// The chips of a path, wrapped by OutboundPathFlowLayout (spacing 6, chips at most 300 wide).
class OutboundPathView : public QWidget {
    Q_OBJECT
public:
    explicit OutboundPathView(QWidget *parent = nullptr);
    void setPath(const QStringList &path);
    const QStringList &path() const { return m_path; }
    QList<PathChip *> chips() const;

private:
    QStringList m_path;
    OutboundPathFlowLayout *m_flow;
};

class ExecutionCard : public CardSurface {
    Q_OBJECT
public:
    ExecutionCard(UiContext &context, QWidget *parent = nullptr);

    // Reads Core again with the page's organization.
    void refresh(const PolicyOrganization &organization);

    // Any text but "direct" and "global" reads as the rule mode.
    static OutboundMode modeOf(const QString &text);
    static QString note(bool running, OutboundMode mode);

    GlassSegmented *modeControl() const { return m_mode; }
    OutboundPathView *pathView() const { return m_path; }
    // Null unless the mode reads as global.
    GlobalOutboundPicker *picker() const { return m_picker; }
    QString noteText() const;

private:
    void placePath(bool global);
    UiContext &m_context;
    GlassSegmented *m_mode;
    QVBoxLayout *m_pathSlot;
    QWidget *m_globalRow = nullptr;
    // The mode control had the keyboard's focus when Core's change disabled it.
    bool m_refocusMode = false;
    GlobalOutboundPicker *m_picker = nullptr;
    OutboundPathView *m_path;
    TokenLabel *m_note;
};
