#pragma once
// A Material two-state checkbox: an 18-point box in a 40-point tap area, filled
// with the theme's primary colour and a white check when set. A click asks for
// the other value through `changed`; the box shows whatever value it is given.

#include <QAbstractButton>

class MaterialCheckbox : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kSize = 40;
    static constexpr int kBoxSize = 18;

    explicit MaterialCheckbox(QWidget *parent = nullptr);

    void setValue(bool value);
    bool value() const { return value_; }

    QSize sizeHint() const override { return {kSize, kSize}; }

signals:
    // The value a click asks for: the negation of the one shown.
    void changed(bool value);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool value_ = false;
};
