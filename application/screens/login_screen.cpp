/*
 * Builds the sign-in form inside a scroll area that is kept centred and at most 400 wide, and ties
 * the form to the login provider. The constructor makes the widgets once and wires their signals.
 * Each build() reads LoginState, attaches the text controllers again when they changed, and
 * updates the password switch, the checkbox and the button's spinner. Each field's text and its
 * controller's text are kept equal through three connections per field: attach() replaces them and
 * the destructor cuts them. Return in the user-name field moves focus to the password field.
 * Return there, or the Login button, checks both fields and starts the sign-in only when a build
 * has already supplied the notifier.
 */
#include "screens/login_screen.h"

#include "material/circular_progress_indicator.h"
#include "material/elevated_button.h"
#include "material/material_icon.h"
#include "material/text_field.h"
#include "providers/login_provider.h"
#include "providers/text_editing_controller.h"
#include "toolkit/async.h"
#include "widgets/overlay_scroll_bar.h"
#include "widgets/material_checkbox.h"
#include "widgets/thin_scroll_bars.h"
#include "window_manager/window_manager.h"

#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

constexpr int kMaxWidth = 400;
constexpr int kSidePadding = 32;
constexpr int kLogoHeight = 150;

const QString kUsernameMessage = QStringLiteral("Please enter your username");
const QString kPasswordMessage = QStringLiteral("Please enter your password");

// Every field gets the same outlined border; only the label and the prefix icon differ.
InputDecoration fieldDecoration(const QString &label, uint32_t prefixIcon)
{
    InputDecoration decoration;
    decoration.labelText = label;
    decoration.prefixIcon = prefixIcon;
    decoration.border = OutlineInputBorder{8, 4, QColor::fromRgba(0xFF000000), 1};
    return decoration;
}

// Returns a null pixmap when the asset cannot be read, and the label then shows no picture. The
// image is scaled in device pixels and then tagged with the ratio: at a ratio of 2 it is scaled to
// 300 pixels high and drawn 150 logical pixels high.
QPixmap logoPixmap(qreal devicePixelRatio)
{
    // The asset is a PNG: read by Qt's own reader, without loading every
    // image-format plugin to ask whether it knows the file.
    QImageReader reader(QString::fromLatin1(LoginScreen::kLogoAsset), "png");
    reader.setAutoDetectImageFormat(false);
    const QImage picture = reader.read();
    if (picture.isNull())
        return {};
    // Drawn 150 high, keeping its proportions, sharp on dense screens.
    QPixmap scaled = QPixmap::fromImage(
        picture.scaledToHeight(qRound(kLogoHeight * devicePixelRatio), Qt::SmoothTransformation));
    scaled.setDevicePixelRatio(devicePixelRatio);
    return scaled;
}

}  // namespace

LoginScreen::LoginScreen(QWidget *parent)
    : ConsumerWidget(parent)
{
    // Set on the screen itself, so the style sheet cascades to the scroll area's bars.
    setStyleSheet(thinScrollBarsStyleSheet());
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // Resizable, so the content widget takes the area's width and the fields stretch with it; only
    // vertical scrolling remains.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area and its viewport draw no background, so the fill that paintEvent draws shows behind
    // the form.
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll_->viewport()->setAutoFillBackground(false);
    // Its scroll bar lies over the form, whose fields keep their width when
    // the validation messages make it scroll.
    new OverlayScrollBar(scroll_);

    // Made without a parent; setWidget further down hands it to the scroll area.
    content_ = new QWidget;
    content_->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content_);
    // Only side margins are set: the vertical room comes from the fixed spacings added after each
    // item.
    column->setContentsMargins(kSidePadding, 0, kSidePadding, 0);
    column->setSpacing(0);

    logo_ = new QLabel(content_);
    logo_->setPixmap(logoPixmap(devicePixelRatioF()));
    logo_->setAlignment(Qt::AlignCenter);
    // A fixed height keeps the form in the same place whether or not the picture could be read.
    logo_->setFixedHeight(kLogoHeight);
    column->addWidget(logo_, 0, Qt::AlignHCenter);
    column->addSpacing(16);

    title_ = new QLabel(QStringLiteral("Brightfern"), content_);
    QFont titleFont = title_->font();
    titleFont.setPixelSize(32);
    titleFont.setWeight(QFont::Bold);
    title_->setFont(titleFont);
    column->addWidget(title_, 0, Qt::AlignHCenter);
    column->addSpacing(48);

    usernameField_ =
        new MaterialTextField(fieldDecoration(QStringLiteral("Username"), MaterialIcons::person), content_);
    column->addWidget(usernameField_);
    column->addSpacing(16);

    passwordField_ =
        new MaterialTextField(fieldDecoration(QStringLiteral("Password"), MaterialIcons::lock), content_);
    // The field starts obscured, with the matching icon: the same state build() sets while
    // passwordVisible_ is false.
    passwordField_->setSuffixIcon(MaterialIcons::visibilityOff);
    passwordField_->setObscureText(true);
    column->addWidget(passwordField_);
    column->addSpacing(24);

    auto *rememberRow = new QHBoxLayout;
    rememberRow->setSpacing(0);
    rememberMeBox_ = new MaterialCheckbox(content_);
    rememberMeLabel_ = new QLabel(QStringLiteral("Remember Me"), content_);
    rememberRow->addWidget(rememberMeBox_, 0, Qt::AlignVCenter);
    rememberRow->addWidget(rememberMeLabel_, 0, Qt::AlignVCenter);
    rememberRow->addStretch(1);
    column->addLayout(rememberRow);
    column->addSpacing(8);

    loginButton_ = new ElevatedButton(QStringLiteral("Login"), content_);
    ButtonStyle style;
    style.padding = QMarginsF(0, 16, 0, 16);
    style.cornerRadius = 8;
    style.elevation = 5;
    style.textStyle.fontSize = 18;
    loginButton_->setButtonStyle(style);
    // Expanding horizontally, so the button spans the column's full width.
    loginButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(loginButton_);
    column->addSpacing(16);

    scroll_->setWidget(content_);

    connect(passwordField_, &MaterialTextField::suffixIconPressed, this,
            &LoginScreen::togglePasswordVisibility);
    connect(usernameField_->lineEdit(), &QLineEdit::returnPressed, this, &LoginScreen::usernameSubmitted);
    connect(passwordField_->lineEdit(), &QLineEdit::returnPressed, this, &LoginScreen::passwordSubmitted);
    // The click starts the coroutine and does not wait for it, so the slot returns before the
    // sign-in ends.
    connect(loginButton_, &QAbstractButton::clicked, this, [this] { startWithoutWaiting(loginPressed()); });
    connect(rememberMeBox_, &MaterialCheckbox::changed, this, &LoginScreen::rememberMeChanged);

    // The hidden title bar; the request's outcome is not looked at.
    startWithoutWaiting(windowManager.setTitleBarStyle(TitleBarStyle::hidden, true));
}

// Cuts the links to both controllers before the fields they write into are destroyed.
LoginScreen::~LoginScreen()
{
    for (auto &link : usernameLinks_)
        disconnect(link);
    for (auto &link : passwordLinks_)
        disconnect(link);
}

// Watches the login state and keeps its notifier for the event handlers. Every handler returns
// early until a build has set notifier_.
void LoginScreen::build(WidgetRef &ref)
{
    const LoginState state = ref.watch(loginProvider);
    notifier_ = &ref.read(loginProvider.notifier());

    // attach() does nothing while the state holds the same controllers, so a rebuild leaves the
    // existing connections in place.
    attach(usernameField_, state.usernameController, usernameController_, usernameLinks_);
    attach(passwordField_, state.passwordController, passwordController_, passwordLinks_);

    passwordField_->setSuffixIcon(passwordVisible_ ? MaterialIcons::visibility
                                                   : MaterialIcons::visibilityOff);
    passwordField_->setObscureText(!passwordVisible_);
    rememberMeBox_->setValue(state.rememberMe);

    loginButton_->setEnabled(!state.isLoading);
    // The spinner is created only when loading starts and none is held. A build while loading,
    // with a spinner already shown, leaves it as it is; when loading ends, the button's child is
    // cleared.
    if (state.isLoading && !progress_) {
        auto *indicator = new CircularProgressIndicator;
        indicator->setColor(QColor::fromRgba(0xFFFFFFFF));
        indicator->setStrokeWidth(4);
        progress_ = indicator;
        loginButton_->setChild(indicator);
    } else if (!state.isLoading && progress_) {
        loginButton_->setChild(nullptr);
    }
    // The button's content and the error texts may have changed, so the form is measured and
    // placed again.
    placeContent();
}

// Keeps the field and the controller's text the same both ways, until the
// controller is disposed or another one is attached.
void LoginScreen::attach(MaterialTextField *field, const std::shared_ptr<TextEditingController> &controller,
                         std::shared_ptr<TextEditingController> &attached,
                         QMetaObject::Connection (&links)[3])
{
    // The same controller, including null on both sides, keeps its links.
    if (controller == attached)
        return;
    // The old links go first, so a replaced controller no longer writes into this field.
    for (auto &link : links)
        disconnect(link);
    attached = controller;
    if (!controller)
        return;
    QLineEdit *edit = field->lineEdit();
    // Copied only when the texts differ, which avoids a needless setText on the edit.
    if (edit->text() != controller->text())
        edit->setText(controller->text());
    TextEditingController *raw = controller.get();
    // textEdited fires for user edits only, not for setText, so text that the controller writes
    // into the edit is not sent back to it.
    links[0] = connect(edit, &QLineEdit::textEdited, raw, [raw](const QString &text) {
        if (!raw->isDisposed())
            raw->setText(text);
    });
    // The inequality check ends a round trip: when the controller echoes what the user just typed,
    // the edit already holds that text.
    links[1] = connect(raw, &TextEditingController::textChanged, edit, [edit](const QString &text) {
        if (edit->text() != text)
            edit->setText(text);
    });
    // Disposal cuts all three links of the field this controller was attached to, found by
    // comparing the field with the screen's two fields.
    links[2] = connect(raw, &TextEditingController::disposed, this, [this, field] {
        if (field == usernameField_) {
            for (auto &link : usernameLinks_)
                disconnect(link);
        } else {
            for (auto &link : passwordLinks_)
                disconnect(link);
        }
    });
}

// Example: an empty user name with a filled password gives the user-name field its message and the
// password field none, and false is returned.
bool LoginScreen::validateForm()
{
    // Nothing is trimmed: a text of spaces passes.
    const QString usernameError = usernameField_->text().isEmpty() ? kUsernameMessage : QString();
    const QString passwordError = passwordField_->text().isEmpty() ? kPasswordMessage : QString();
    // The form is laid out again only when a message comes or goes: on Return
    // with both fields filled, nothing on the screen moves.
    const bool changed =
        usernameField_->errorText() != usernameError || passwordField_->errorText() != passwordError;
    // Both are set every time, so a message goes away at the first check after its field is
    // filled.
    usernameField_->setErrorText(usernameError);
    passwordField_->setErrorText(passwordError);
    if (changed)
        placeContent();
    return usernameError.isEmpty() && passwordError.isEmpty();
}

void LoginScreen::togglePasswordVisibility()
{
    // The flip takes effect in build(), which sets the icon and the obscuring; markNeedsBuild asks
    // for that build.
    passwordVisible_ = !passwordVisible_;
    markNeedsBuild();
}

void LoginScreen::usernameSubmitted()
{
    // TabFocusReason, so the password field reacts as if it had been reached with Tab.
    passwordField_->lineEdit()->setFocus(Qt::TabFocusReason);
}

void LoginScreen::passwordSubmitted()
{
    // No sign-in until a build has supplied the notifier, nor while either field is empty.
    if (!notifier_ || !validateForm())
        return;
    startWithoutWaiting(notifier_->signIn(context()));
}

QCoro::Task<> LoginScreen::loginPressed()
{
    if (!notifier_ || !validateForm())
        co_return;
    // The coroutine stays suspended here until signIn completes; the click handler that started it
    // does not wait for it.
    co_await notifier_->signIn(context());
}

void LoginScreen::rememberMeChanged(bool value)
{
    // A change before the first build is dropped; the next build sets the box back to the state's
    // value.
    if (notifier_)
        notifier_->updateRememberMe(value);
}

void LoginScreen::resizeEvent(QResizeEvent *event)
{
    ConsumerWidget::resizeEvent(event);
    // Placed again at every resize, so the form stays centred.
    placeContent();
}

// Centred, at most 400 wide, as high as the form or the screen, whichever is less.
void LoginScreen::placeContent()
{
    // Example: on a 1000×600 screen with a form 700 high, width is 400 and height 600, placed at
    // (300, 0); the form then scrolls inside the area.
    const int width = qMin(kMaxWidth, this->width());
    // adjustSize brings the layout up to date before its height is asked for.
    content_->adjustSize();
    const QLayout *layout = content_->layout();
    // Height-for-width counts texts that wrap at this width; a layout without it gives its size
    // hint.
    const int contentHeight =
        layout->hasHeightForWidth() ? layout->heightForWidth(width) : layout->sizeHint().height();
    const int height = qMin(contentHeight, this->height());
    scroll_->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

void LoginScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The whole screen is filled on each paint, since the scroll area and its viewport draw
    // nothing of their own.
    painter.fillRect(rect(), QColor::fromRgba(0xFFFFFFFF));
}
