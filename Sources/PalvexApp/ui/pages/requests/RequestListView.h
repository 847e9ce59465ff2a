// The requests list's view: the rows as the delegate paints them, and the header of the group
// at the top pinned there while its rows scroll under it (pushed up by the next header). A click
// on the pinned header folds its group, as a click on the header itself does.
#pragma once

#include <QListView>

#include <optional>

class RequestListModel;
class RequestRowDelegate;

class RequestListView : public QListView {
    Q_OBJECT
public:
    explicit RequestListView(QWidget *parent = nullptr);

    // The header row pinned now and where it is drawn in the viewport, or none.
    struct Pinned {
        int row;
        QRect rect;
    };
    std::optional<Pinned> pinned() const;

Q_SIGNALS:
    void pinnedHeaderClicked(int row);

protected:
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    const RequestListModel *listModel() const;
    bool m_pressedPinned = false;
};
