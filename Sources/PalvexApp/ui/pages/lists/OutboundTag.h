// The capsule that names the outbound that carried a request: a dot coloured by the outbound's
// class and the name (a subscription node shows its node name alone; its help text names the
// subscription too). One painter serves the widget and the list delegates that draw tags in rows.
#pragma once

#include "ui/kit/DesignSystem.h"

#include <QRectF>
#include <QString>
#include <QWidget>

class QPainter;

class OutboundTag : public QWidget {
    Q_OBJECT
public:
    static constexpr int tagHeight = 22;
    static constexpr int padding = 9;
    static constexpr int dot = 6;
    static constexpr int spacing = 6;

    explicit OutboundTag(const QString &name, QWidget *parent = nullptr);
    void setName(const QString &name);
    const QString &name() const { return m_name; }

    // The text shown (the node name of a reference, else the name) and the help text (the decoded
    // "subscription / node", else the name). Outbound names stand as written, each name part cut in
    // the middle past BoundedElide::nameLimit characters: a name may be megabytes long, and these
    // are what the tag measures, paints and hands on as its tooltip and accessible name.
    static QString shownText(const QString &name);
    static QString helpText(const QString &name);
    static DS::ColorToken dotTone(const QString &name);
    // The width that shows the whole text.
    static int idealWidth(const QString &name);
    // Draws the tag into `rect` (its height is `tagHeight`), the text elided in the middle.
    static void paint(QPainter &painter, const QRectF &rect, const QString &name, DS::Scheme scheme);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_name;
};
