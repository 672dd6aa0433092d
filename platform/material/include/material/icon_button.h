#pragma once
// A round 48x48 button holding one Material icon, like the toolkit's IconButton.

#include <QAbstractButton>
#include <QColor>

#include <cstdint>

class MaterialIconButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kSize = 48;

    explicit MaterialIconButton(uint32_t codePoint, QWidget *parent = nullptr);

    uint32_t codePoint() const { return codePoint_; }
    void setCodePoint(uint32_t codePoint);
    // 24 and a black at 54 per cent unless set.
    void setIconSize(qreal size);
    void setColor(const QColor &color);

    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    uint32_t codePoint_;
    qreal iconSize_ = 24;
    QColor color_ = QColor::fromRgba(0x8A000000);
};
