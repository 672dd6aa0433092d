#pragma once
// The sign-in screen, the page of "/login": the logo and the product name over
// a form with the user-name and password fields, a show/hide switch for the
// password, "Remember Me" and the Login button. The texts and flags live in
// LoginState; the sign-in itself belongs to LoginNotifier.

#include "toolkit/provider_scope.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QPointer>

#include <memory>

class ElevatedButton;
class LoginNotifier;
class MaterialCheckbox;
class MaterialTextField;
class QLabel;
class QScrollArea;
class TextEditingController;

class LoginScreen : public ConsumerWidget {
    Q_OBJECT
public:
    static constexpr const char *kLogoAsset = ":/assets/images/icons/dirizuve_256.png";

    explicit LoginScreen(QWidget *parent = nullptr);
    ~LoginScreen() override;

    MaterialTextField *usernameField() const { return usernameField_; }
    MaterialTextField *passwordField() const { return passwordField_; }
    MaterialCheckbox *rememberMeBox() const { return rememberMeBox_; }
    QLabel *rememberMeLabel() const { return rememberMeLabel_; }
    ElevatedButton *loginButton() const { return loginButton_; }
    QLabel *logo() const { return logo_; }
    QLabel *titleLabel() const { return title_; }
    bool passwordVisible() const { return passwordVisible_; }

protected:
    void build(WidgetRef &ref) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // The form's checks, both every time; true when neither has a message.
    bool validateForm();
    void togglePasswordVisibility();
    void usernameSubmitted();
    void passwordSubmitted();
    QCoro::Task<> loginPressed();
    void rememberMeChanged(bool value);
    void attach(MaterialTextField *field, const std::shared_ptr<TextEditingController> &controller,
                std::shared_ptr<TextEditingController> &attached, QMetaObject::Connection (&links)[3]);
    void placeContent();

    bool passwordVisible_ = false;
    LoginNotifier *notifier_ = nullptr;  // of the last build; lives as long as the scope
    std::shared_ptr<TextEditingController> usernameController_;
    std::shared_ptr<TextEditingController> passwordController_;
    QMetaObject::Connection usernameLinks_[3];
    QMetaObject::Connection passwordLinks_[3];

    QScrollArea *scroll_;
    QWidget *content_;
    QLabel *logo_;
    QLabel *title_;
    MaterialTextField *usernameField_;
    MaterialTextField *passwordField_;
    MaterialCheckbox *rememberMeBox_;
    QLabel *rememberMeLabel_;
    ElevatedButton *loginButton_;
    QPointer<QWidget> progress_;
};
