// A small filled dot in one of the design's colours: the state mark of a list's footer.
#pragma once

#include "DesignSystem.h"

#include <QWidget>

class ToneDot : public QWidget {
public:
    explicit ToneDot(QWidget *parent = nullptr);
    // Repaints only when the tone changes: the footers set it on every tick.
    void setTone(DS::ColorToken tone);
    DS::ColorToken tone() const { return m_tone; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    DS::ColorToken m_tone = DS::ColorToken::off;
};
