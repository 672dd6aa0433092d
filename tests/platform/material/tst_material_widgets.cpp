/*
 * Widget tests for the Material text field, the elevated and text buttons, the progress spinner
 * and the divider, all under a brand theme. init applies brandTheme before each test and cleanup
 * restores the fallback, so every test starts from the same application-wide theme. Checks first
 * go through the widgets' effective and current accessors, then through grabbed images sampled at
 * chosen pixels with a colour tolerance. The focus tests need a shown window so that focus can
 * move between the field and a plain line edit.
 */
#include "material/circular_progress_indicator.h"
#include "material/divider.h"
#include "material/elevated_button.h"
#include "material/icon_button.h"
#include "material/material_icon.h"
#include "material/text_button.h"
#include "material/text_field.h"
#include "material/theme_data.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

namespace {

QColor argb(quint32 value)
{
    return QColor::fromRgba(value);
}

// A smaller brand theme than the one in the theme tests: no text theme or scaffold colour, and the
// error colour comes from the fallback scheme.
ThemeData brandTheme()
{
    ThemeData theme = ThemeData::fallback();
    theme.primaryColor = argb(0xFF009FE3);
    theme.colorScheme.primary = argb(0xFF009FE3);
    theme.colorScheme.secondary = argb(0xFF009FE3);
    theme.inputDecorationTheme = {
        {argb(0x8A000000), {}, {}, {}}, true, argb(0xFFF0F0F0), {10, 4, argb(0xFF009FE3), 1}};
    theme.elevatedButtonStyle.backgroundColor = argb(0xFF009FE3);
    theme.elevatedButtonStyle.foregroundColor = argb(0xFFFFFFFF);
    theme.elevatedButtonStyle.padding = QMarginsF(0, 16, 0, 16);
    theme.elevatedButtonStyle.cornerRadius = 10;
    return theme;
}

// Compares only the colour channels and ignores alpha. The small default tolerance absorbs
// rounding from blending.
bool sameRgb(QRgb pixel, const QColor &color, int tolerance = 3)
{
    return qAbs(qRed(pixel) - color.red()) <= tolerance && qAbs(qGreen(pixel) - color.green()) <= tolerance &&
           qAbs(qBlue(pixel) - color.blue()) <= tolerance;
}

// A "Username" field on screen above a plain line edit that can take the
// focus from it.
struct FieldBesideAnother {
    QWidget window;
    // Both widgets are created without a parent; adding them to the window's layout reparents them
    // to the window, which then deletes them.
    MaterialTextField *field = new MaterialTextField({.labelText = "Username"});
    QLineEdit *other = new QLineEdit;

    FieldBesideAnother()
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(field);
        layout->addWidget(other);
        // Shown so that focus can move between the two; callers still wait for the window to be
        // exposed.
        window.show();
    }
};

}  // namespace

class TestMaterialWidgets : public QObject {
    Q_OBJECT
private slots:
    void init() { applyTheme(brandTheme()); }
    void cleanup() { applyTheme(ThemeData::fallback()); }

    // --- text field ---

    void fieldTakesTheThemesLook()
    {
        MaterialTextField field({.labelText = "Username"});
        // Resized to the hinted height, which must be 56 for the field plus 8 above it, 64 in all.
        field.resize(300, field.sizeHint().height());
        // 56 for the field and 8 above it for the upper half of the floated label.
        QCOMPARE(field.height(), 64);
        QVERIFY(field.effectiveFilled());
        QCOMPARE(field.effectiveFillColor(), argb(0xFFF0F0F0));
        QCOMPARE(field.effectiveBorder().borderRadius, 10.0);
        QCOMPARE(field.effectiveBorder().gapPadding, 4.0);
        QCOMPARE(field.currentBorderColor(), argb(0xFF009FE3));
        QCOMPARE(field.currentLabelColor(), argb(0x8A000000));

        const QImage image = field.grab().toImage();
        // Grey inside, blue on the left edge, and the rounded corner left out.
        QVERIFY(sameRgb(image.pixel(150, 50), argb(0xFFF0F0F0)));
        QVERIFY(sameRgb(image.pixel(0, 36), argb(0xFF009FE3), 40));
        QVERIFY(!sameRgb(image.pixel(0, 8), argb(0xFFF0F0F0), 8));
        QVERIFY(!sameRgb(image.pixel(0, 8), argb(0xFF009FE3), 40));
    }

    void ownBorderReplacesTheThemes()
    {
        MaterialTextField field(
            {.labelText = "Password", .border = OutlineInputBorder{8, 4, argb(0xFF000000), 1}});
        QCOMPARE(field.effectiveBorder().borderRadius, 8.0);
        QCOMPARE(field.currentBorderColor(), argb(0xFF000000));
        QVERIFY(field.effectiveFilled());  // still the theme's fill
    }

    void labelFloatsWithFocusOrText()
    {
        FieldBesideAnother shown;
        QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
        MaterialTextField *field = shown.field;
        QLineEdit *other = shown.other;
        // Focus goes to the other edit first, so the field starts out unfocused and empty with its
        // label resting.
        other->setFocus();
        QTRY_VERIFY(other->hasFocus());
        QVERIFY(!field->labelFloating());

        field->setFocus();
        // Focus given to the field passes to its inner line edit; QTRY waits for the focus events
        // to arrive.
        QTRY_VERIFY(field->lineEdit()->hasFocus());
        QVERIFY(field->labelFloating());
        QCOMPARE(field->currentBorderColor(), argb(0xFF009FE3));
        // The focused outline is 2 wide; unfocused it is 1.
        QCOMPARE(field->currentBorderWidth(), 2.0);
        // The theme's label style holds for the floated label in focus too.
        QCOMPARE(field->currentLabelColor(), argb(0x8A000000));

        other->setFocus();
        QTRY_VERIFY(!field->lineEdit()->hasFocus());
        QVERIFY(!field->labelFloating());
        // Text alone keeps the label floated without focus, while the outline goes back to width
        // 1.
        field->setText("alice");
        QVERIFY(field->labelFloating());
        QCOMPARE(field->currentBorderWidth(), 1.0);
    }

    void errorTextShowsUnderTheFieldInTheErrorColour()
    {
        MaterialTextField field({.labelText = "Username"});
        field.resize(300, field.height());
        // The error text makes the field taller than 64 and turns the outline to the error colour.
        field.setErrorText("Please enter your username");
        QCOMPARE(field.errorText(), QStringLiteral("Please enter your username"));
        QVERIFY(field.height() > 64);
        QCOMPARE(field.currentBorderColor(), argb(0xFFD32F2F));
        // The outline and the text below turn red; the theme's label style holds.
        QCOMPARE(field.currentLabelColor(), argb(0x8A000000));
        // Resized to the new taller height before grabbing, so that the error line is part of the
        // image.
        field.resize(300, field.height());
        const QImage image = field.grab().toImage();
        bool redText = false;
        // Searches below the 64 rows of the field for a mostly opaque pixel near the error red.
        for (int y = 65; y < image.height() && !redText; ++y)
            for (int x = 0; x < image.width() && !redText; ++x)
                redText = qAlpha(image.pixel(x, y)) > 200 && sameRgb(image.pixel(x, y), argb(0xFFD32F2F), 30);
        QVERIFY(redText);

        // An empty error text removes the error: the height goes back to 64 and the outline back
        // to primary.
        field.setErrorText({});
        QCOMPARE(field.height(), 64);
        QCOMPARE(field.currentBorderColor(), argb(0xFF009FE3));
    }

    // A theme without a label style leaves the label to the state: the
    // primary colour in focus, the error colour with an error.
    void withoutALabelStyleTheLabelFollowsTheState()
    {
        ThemeData theme = brandTheme();
        // With the label style cleared, the resting label is black at alpha 153 (0x99), turns
        // primary in focus and error red with an error.
        theme.inputDecorationTheme.labelStyle = {};
        applyTheme(theme);
        FieldBesideAnother shown;
        QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
        MaterialTextField *field = shown.field;
        QLineEdit *other = shown.other;
        other->setFocus();
        QTRY_VERIFY(other->hasFocus());
        QCOMPARE(field->currentLabelColor(), argb(0x99000000));
        field->setFocus();
        QTRY_VERIFY(field->lineEdit()->hasFocus());
        QCOMPARE(field->currentLabelColor(), argb(0xFF009FE3));
        field->setErrorText("Please enter your username");
        QCOMPARE(field->currentLabelColor(), argb(0xFFD32F2F));
    }

    void suffixIconIsAButton()
    {
        MaterialTextField field({.labelText = "Password",
                                 .prefixIcon = MaterialIcons::lock,
                                 .suffixIcon = MaterialIcons::visibilityOff});
        // Obscuring switches the inner line edit to password echo mode.
        field.setObscureText(true);
        QVERIFY(field.obscureText());
        QCOMPARE(field.lineEdit()->echoMode(), QLineEdit::Password);
        auto *button = qobject_cast<MaterialIconButton *>(field.suffixButton());
        QVERIFY(button);
        QCOMPARE(button->codePoint(), MaterialIcons::visibilityOff);
        QSignalSpy pressed(&field, &MaterialTextField::suffixIconPressed);
        field.resize(300, 56);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(pressed.count(), 1);

        // Changing the suffix icon keeps the same button object and changes only its code point.
        // std::nullopt removes the button.
        field.setSuffixIcon(MaterialIcons::visibility);
        QCOMPARE(qobject_cast<MaterialIconButton *>(field.suffixButton()), button);
        QCOMPARE(button->codePoint(), MaterialIcons::visibility);
        field.setSuffixIcon(std::nullopt);
        QVERIFY(!field.suffixButton());
    }

    // --- elevated button ---

    void elevatedButtonTakesTheThemesStyle()
    {
        ElevatedButton button("Login");
        const ButtonStyle style = button.effectiveStyle();
        // No own style is set, so every value comes from the theme's elevated button style.
        QCOMPARE(button.currentBackgroundColor(), argb(0xFF009FE3));
        QCOMPARE(button.currentForegroundColor(), argb(0xFFFFFFFF));
        QCOMPARE(*style.padding, QMarginsF(0, 16, 0, 16));
        QCOMPARE(*style.cornerRadius, 10.0);
        // 16 above and below a 20-point line.
        QCOMPARE(button.sizeHint().height(), 52);

        button.resize(200, 52);
        const QImage image = button.grab().toImage();
        QVERIFY(sameRgb(image.pixel(10, 26), argb(0xFF009FE3)));
        // The top-left corner pixel lies outside the rounded shape, so it is not the background
        // blue.
        QVERIFY(!sameRgb(image.pixel(0, 0), argb(0xFF009FE3), 40));  // a rounded corner
    }

    void ownStyleReplacesMembersOneByOne()
    {
        ElevatedButton exit("Exit");
        ButtonStyle own;
        own.backgroundColor = argb(0xFFD32F2F);
        // Only the background is set, so the foreground and the corner radius still come from the
        // theme, member by member.
        exit.setButtonStyle(own);
        QCOMPARE(exit.currentBackgroundColor(), argb(0xFFD32F2F));
        QCOMPARE(exit.currentForegroundColor(), argb(0xFFFFFFFF));
        QCOMPARE(*exit.effectiveStyle().cornerRadius, 10.0);

        ElevatedButton connect("CONNECT");
        ButtonStyle big;
        big.padding = QMarginsF(0, 16, 0, 16);
        big.cornerRadius = 6;
        big.textStyle.fontSize = 18;
        big.textStyle.fontWeight = 700;
        connect.setButtonStyle(big);
        QCOMPARE(*connect.effectiveStyle().cornerRadius, 6.0);
        QCOMPARE(connect.effectiveStyle().textStyle.font().pixelSize(), 18);
        // The 18-pixel text makes the line taller than 20, so the hint exceeds 52.
        QVERIFY(connect.sizeHint().height() > 52);
    }

    void disabledButtonIsGreyAndDoesNotFire()
    {
        ElevatedButton button("Login");
        button.resize(200, 52);
        QSignalSpy clicked(&button, &QAbstractButton::clicked);
        button.setEnabled(false);
        // Disabled, the background drops to an alpha of about 0.12.
        QVERIFY(qAbs(button.currentBackgroundColor().alphaF() - 0.12f) < 0.01f);
        // A click while disabled emits nothing. After re-enabling, one click gives exactly one
        // signal.
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicked.count(), 0);
        button.setEnabled(true);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
    }

    void childTakesThePlaceOfTheText()
    {
        ElevatedButton button("Login");
        // The semantics label sets the accessible name independently of the shown text "Login".
        button.setSemanticsLabel("Sign in");
        QCOMPARE(button.accessibleName(), QStringLiteral("Sign in"));
        auto *spinner = new CircularProgressIndicator;
        spinner->setColor(Qt::white);
        // setChild makes the button the spinner's parent.
        button.setChild(spinner);
        QCOMPARE(spinner->parentWidget(), &button);
        button.resize(200, button.sizeHint().height());
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        // 16 + 36 + 16 = 68: the spinner's 36 takes the place of the 20-pixel text line between
        // the paddings.
        QCOMPARE(button.sizeHint().height(), 16 + 36 + 16);
        QCOMPARE(spinner->geometry().center().x(), button.rect().center().x());
        // QPointer becomes null once its object is deleted, so the check shows that
        // setChild(nullptr) deleted the old child.
        QPointer<CircularProgressIndicator> guard(spinner);
        button.setChild(nullptr);
        QVERIFY(guard.isNull());
    }

    // --- text button, spinner, divider ---

    void textButtonIsPrimaryWithItsIconFirst()
    {
        TextButton plain("Cancel");
        TextButton withIcon(MaterialIcons::contentCopy, "Copy Logs");
        // A text button draws in the theme's primary colour, and its hint is 40 high.
        QCOMPARE(plain.currentForegroundColor(), argb(0xFF009FE3));
        QCOMPARE(plain.sizeHint().height(), 40);
        QCOMPARE(withIcon.iconCodePoint(), std::optional<uint32_t>(MaterialIcons::contentCopy));
        TextButton sameText("Copy Logs");
        // The icon adds 18 + 8 + 4 = 30 pixels to the width of the same text alone.
        QCOMPARE(withIcon.sizeHint().width(), sameText.sizeHint().width() + 18 + 8 + 4);

        withIcon.resize(withIcon.sizeHint());
        const QImage image = withIcon.grab().toImage();
        // The icon sits at the start: blue ink in the left third.
        bool blueInk = false;
        for (int y = 0; y < image.height() && !blueInk; ++y)
            for (int x = 12; x < 30 && !blueInk; ++x)
                blueInk = qAlpha(image.pixel(x, y)) > 200 && sameRgb(image.pixel(x, y), argb(0xFF009FE3), 30);
        QVERIFY(blueInk);
    }

    void spinnerAnimatesOnlyWhileShown()
    {
        CircularProgressIndicator spinner;
        // The defaults are stroke 4, 36 by 36, and the theme's primary colour.
        QCOMPARE(spinner.strokeWidth(), 4.0);
        QCOMPARE(spinner.sizeHint(), QSize(36, 36));
        QCOMPARE(spinner.color(), argb(0xFF009FE3));
        QVERIFY(!spinner.isAnimating());
        spinner.show();
        // show and hide start and stop the animation at once, with no event loop needed.
        QVERIFY(spinner.isAnimating());
        spinner.hide();
        QVERIFY(!spinner.isAnimating());

        spinner.setColor(Qt::white);
        spinner.resize(36, 36);
        const QImage image = spinner.grab().toImage();
        int inked = 0;
        for (int y = 0; y < 36; ++y)
            for (int x = 0; x < 36; ++x) {
                const QRgb pixel = image.pixel(x, y);
                if (qAlpha(pixel) == 255) {
                    // Every fully opaque pixel must be the set white.
                    QVERIFY(sameRgb(pixel, Qt::white));
                    ++inked;
                }
            }
        // At its shortest the arc is a few pixels long and four wide.
        QVERIFY(inked > 4);
        QCOMPARE(qAlpha(image.pixel(18, 18)), 0);  // a ring, not a disc
    }

    void dividerDrawsItsLineBetweenTheIndents()
    {
        Divider divider(1, 1, 16, 16, argb(0xFFE0E0E0));
        QCOMPARE(divider.height(), 1);
        divider.resize(100, 1);
        const QImage image = divider.grab().toImage();
        // With 16 left out at each end of a 100-wide divider, the line covers x 16 to 83, which is
        // 100 - 16 - 16 = 68 pixels.
        QCOMPARE(qAlpha(image.pixel(15, 0)), 0);
        QVERIFY(sameRgb(image.pixel(16, 0), argb(0xFFE0E0E0)));
        QVERIFY(sameRgb(image.pixel(83, 0), argb(0xFFE0E0E0)));
        QCOMPARE(qAlpha(image.pixel(84, 0)), 0);

        // The single-argument form takes 16 as its height.
        Divider spaced(16);
        QCOMPARE(spaced.height(), 16);
    }
};

QTEST_MAIN(TestMaterialWidgets)
#include "tst_material_widgets.moc"
