#pragma once
// An indeterminate Material progress spinner: an arc that grows, shrinks and
// turns, animated only while the widget is shown.

#include <QColor>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <optional>

class CircularProgressIndicator : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDefaultSize = 36;

    explicit CircularProgressIndicator(QWidget *parent = nullptr);

    // The theme's primary colour unless set.
    void setColor(const QColor &color);
    QColor color() const;
    void setStrokeWidth(qreal width);
    qreal strokeWidth() const { return strokeWidth_; }
    bool isAnimating() const { return timer_.isActive(); }

    QSize sizeHint() const override { return {kDefaultSize, kDefaultSize}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    std::optional<QColor> color_;
    qreal strokeWidth_ = 4;
    QTimer timer_;
    QElapsedTimer clock_;
};
