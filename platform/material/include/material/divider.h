#pragma once
// A thin horizontal line with space above and below, like Material's Divider.

#include <QColor>
#include <QWidget>

class Divider : public QWidget {
    Q_OBJECT
public:
    // height: the space the divider takes; thickness: the line, centred in it.
    explicit Divider(qreal height = 16, qreal thickness = 1, qreal indent = 0, qreal endIndent = 0,
                     QColor color = QColor::fromRgba(0x1F000000), QWidget *parent = nullptr);

    QColor color() const { return color_; }
    qreal thickness() const { return thickness_; }
    qreal indent() const { return indent_; }
    qreal endIndent() const { return endIndent_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal height_;
    qreal thickness_;
    qreal indent_;
    qreal endIndent_;
    QColor color_;
};
