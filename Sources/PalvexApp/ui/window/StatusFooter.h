// The sidebar's foot: the application's icon and name, the enhanced-mode badge and the run state
// of the core as shown (a requested switch already in its target state).
#pragma once

#include <QImage>
#include <QWidget>

class Core;
class StatusDot;
class SymbolView;
class TokenLabel;

class StatusFooter : public QWidget {
    Q_OBJECT
public:
    static constexpr int iconSize = 26;
    static constexpr qreal radius = 16;

    explicit StatusFooter(Core &core, QWidget *parent = nullptr);

    QString stateText() const;
    bool enhancedBadgeShown() const;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void refresh();

    Core &m_core;
    SymbolView *m_enhanced = nullptr;
    StatusDot *m_dot = nullptr;
    TokenLabel *m_state = nullptr;
    // The rounded background, drawn once per size and colours: the status dot's pulse repaints
    // the part under the dot several times a second.
    QImage m_background;
};
