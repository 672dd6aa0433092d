#pragma once
// Close, minimise and maximise buttons of our own, drawn at the top-left of a
// window whose title bar is hidden, as three coloured dots.

#include <QAbstractButton>
#include <QWidget>

class WindowButton : public QAbstractButton {
    Q_OBJECT
public:
    enum Kind { Close, Minimize, Maximize };
    WindowButton(Kind kind, QWidget *parent);

    static constexpr int kDiameter = 12;
    static constexpr int kHitSize = 20;

    QSize sizeHint() const override { return {kHitSize, kHitSize}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    Kind kind_;
};

class WindowButtons : public QWidget {
    Q_OBJECT
public:
    // Acts on `window`, whose child it becomes.
    explicit WindowButtons(QWidget *window);

    static constexpr int kLeft = 6;
    static constexpr int kTop = 4;

    // Keeps the buttons above the window's content and in their corner.
    void place();
    // The zoom (maximise) button works only for a window the user may resize.
    void setZoomEnabled(bool enabled);

private:
    QWidget *window_;
    WindowButton *zoom_ = nullptr;
};
