#pragma once
// An outlined, optionally filled Material text field: a floating label that
// sits in a gap of the top edge once the field has focus or text, a prefix
// icon, a suffix icon button, and an error text under the field.

#include "material/theme_data.h"

#include <QWidget>

#include <cstdint>
#include <optional>

class QLineEdit;
class QAbstractButton;

struct InputDecoration {
    QString labelText;
    QString hintText;
    std::optional<QColor> hintColor;
    std::optional<uint32_t> prefixIcon;        // a Material icon code point
    std::optional<uint32_t> suffixIcon;        // drawn as a button; see suffixIconPressed
    std::optional<OutlineInputBorder> border;  // the theme's when unset
    std::optional<bool> filled;                // the theme's when unset
    std::optional<QColor> fillColor;           // the theme's when unset
    QString errorText;                         // shown under the field when not empty
};

class MaterialTextField : public QWidget {
    Q_OBJECT
public:
    explicit MaterialTextField(InputDecoration decoration = {}, QWidget *parent = nullptr);

    // The editor inside: text, echo mode, signals (returnPressed, textChanged).
    QLineEdit *lineEdit() const { return edit_; }
    QString text() const;
    void setText(const QString &text);

    const InputDecoration &decoration() const { return decoration_; }
    void setDecoration(const InputDecoration &decoration);
    QString errorText() const { return decoration_.errorText; }
    void setErrorText(const QString &text);
    void setSuffixIcon(std::optional<uint32_t> codePoint);
    // Hides the text (password entry) while true.
    void setObscureText(bool obscure);
    bool obscureText() const;

    // The suffix icon's button, or nullptr without a suffix icon.
    QAbstractButton *suffixButton() const;

    // Whether the label is floated into the top edge now.
    bool labelFloating() const;
    // What the outline is drawn with now: focus, error and the decoration decide.
    QColor currentBorderColor() const;
    qreal currentBorderWidth() const;
    QColor currentLabelColor() const;
    OutlineInputBorder effectiveBorder() const;
    bool effectiveFilled() const;
    QColor effectiveFillColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void suffixIconPressed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void relayout();
    qreal topInset() const;
    QRectF fieldRect() const;
    qreal textStart() const;

    InputDecoration decoration_;
    QLineEdit *edit_;
    class MaterialIconButton *suffix_ = nullptr;
};
