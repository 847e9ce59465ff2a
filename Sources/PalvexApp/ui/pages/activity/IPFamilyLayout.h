// Places the IP information card's two family tiles: side by side in two equal columns 14 apart
// from 680 wide, else stacked 12 apart at full width. Side by side, both tiles take the height of
// the taller one. An open width counts as 320.
#pragma once

#include <QLayout>
#include <QList>

class IPFamilyLayout : public QLayout {
    Q_OBJECT
public:
    explicit IPFamilyLayout(QWidget *parent = nullptr);
    ~IPFamilyLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override;

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    void setGeometry(const QRect &rect) override;

    // Where each item goes inside `bounds`, in order.
    QList<QRect> placements(const QRect &bounds) const;

private:
    int itemHeight(QLayoutItem *item, int width) const;

    QList<QLayoutItem *> m_items;
};
