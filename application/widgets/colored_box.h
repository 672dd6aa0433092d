#pragma once
// A plain panel that paints one colour under its children.

#include <QColor>
#include <QWidget>

class ColoredBox : public QWidget {
    Q_OBJECT
public:
    explicit ColoredBox(QColor color, QWidget *parent = nullptr)
        : QWidget(parent)
        , color_(color)
    {
    }
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor color_;
};
