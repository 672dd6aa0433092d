#pragma once
// Country flags for two-letter codes, from the 4:3 flag images bundled at build
// time.

#include <QString>
#include <QWidget>

class QPainter;

// How the 4:3 flag is fitted into its box.
enum class BoxFit {
    fill,     // stretched to the whole box
    contain,  // as large as fits, keeping its proportions, centred
};

// A flag of width x height. A code with no flag (anything but two letters we
// have a picture for) makes an empty widget of zero size.
class CountryFlag : public QWidget {
    Q_OBJECT
public:
    CountryFlag(const QString &countryCode, qreal height, qreal width, BoxFit fit = BoxFit::contain,
                QWidget *parent = nullptr);

    QString countryCode() const { return code_; }
    bool hasPicture() const { return known_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The picture's name for a code ("us"), or an empty text when there is none.
    // Case does not matter; anything but two ASCII letters has none.
    static QString normalizedCode(const QString &countryCode);
    static bool hasFlag(const QString &countryCode);

    // Draws the flag into `box` (the painter is clipped to the flag's rectangle,
    // so nothing of the picture spills out). An unknown code draws nothing and gives false.
    static bool paint(QPainter &painter, const QRectF &box, const QString &countryCode, BoxFit fit);

    // Where the flag lands in `box` for `fit`.
    static QRectF flagRect(const QRectF &box, BoxFit fit);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString code_;
    qreal height_;
    qreal width_;
    BoxFit fit_;
    bool known_;
};
