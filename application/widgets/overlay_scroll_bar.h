#pragma once
// A vertical scroll bar that lies over a scroll area's content, in place of
// the area's own bar, which would take width from the content: rows and fields
// keep their width whether the content scrolls or not. Shown only while there
// is something to scroll.

#include <QScrollBar>

class QAbstractScrollArea;

class OverlayScrollBar : public QScrollBar {
    Q_OBJECT
public:
    // Becomes a child of `area` and turns the area's own vertical bar off;
    // that bar still holds the range and position, and follows this one.
    explicit OverlayScrollBar(QAbstractScrollArea *area);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow();
    void place();

    QAbstractScrollArea *area_;
};
