#pragma once
// A Material text button: primary-coloured text without a fill, optionally with
// an icon before the label.

#include <QAbstractButton>

#include <cstdint>
#include <optional>

class TextButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit TextButton(const QString &text = {}, QWidget *parent = nullptr);
    // With a Material icon before the label.
    TextButton(uint32_t iconCodePoint, const QString &text, QWidget *parent = nullptr);

    std::optional<uint32_t> iconCodePoint() const { return icon_; }
    // The primary colour of the theme; greyed when disabled.
    QColor currentForegroundColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    std::optional<uint32_t> icon_;
};
