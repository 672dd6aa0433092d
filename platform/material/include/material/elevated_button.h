#pragma once
// A Material elevated button: a filled rounded shape with a shadow, a label
// (or a child widget such as a progress indicator) and an accessible label.

#include "material/theme_data.h"

#include <QAbstractButton>
#include <QPointer>

class QGraphicsDropShadowEffect;

class ElevatedButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ElevatedButton(const QString &text = {}, QWidget *parent = nullptr);

    // The button's own style; what it leaves unset comes from the theme's
    // elevated-button style, then from Material's defaults.
    void setButtonStyle(const ButtonStyle &style);
    const ButtonStyle &buttonStyle() const { return style_; }
    ButtonStyle effectiveStyle() const;

    // Shown in place of the text while set; the button keeps no ownership of a
    // previous child, which is deleted. nullptr shows the text again.
    void setChild(QWidget *child);
    QWidget *child() const { return child_; }

    // What assistive technology reads instead of the text.
    void setSemanticsLabel(const QString &label);

    // The fill and the text colour drawn now (disabled buttons are greyed).
    QColor currentBackgroundColor() const;
    QColor currentForegroundColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void updateShadow();
    void placeChild();

    ButtonStyle style_;
    QPointer<QWidget> child_;
    QGraphicsDropShadowEffect *shadow_ = nullptr;
};
