// The toolbar of the table editors: the title group and the selection summary on the left, the
// action buttons on the right, on one line when they fit the width and on two otherwise (the
// buttons under the rest, 12 px apart). Each part keeps its natural size.
#pragma once

#include <QWidget>

class EditorToolbar : public QWidget {
    Q_OBJECT
public:
    static constexpr int spacing = 12;

    EditorToolbar(QWidget *title, QWidget *summary, QWidget *actions, QWidget *parent = nullptr);

    // Whether that width needs the two-line arrangement.
    bool needsTwoLines(int width) const;
    bool twoLines() const { return needsTwoLines(width()); }
    // A part changed its text or was shown or hidden.
    void relayout();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    int oneLineWidth() const;
    void place();

    QWidget *m_title;
    QWidget *m_summary;
    QWidget *m_actions;
};
