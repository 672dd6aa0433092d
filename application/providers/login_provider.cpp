#include "providers/login_provider.h"

#include "async/coroutines.h"
#include "async/exception.h"
#include "async/print.h"
#include "toolkit/navigator.h"
#include "toolkit/scaffold_messenger.h"

LoginState LoginState::copyWith(Changes changes) const
{
    LoginState copy = *this;
    if (changes.isLoading)
        copy.isLoading = *changes.isLoading;
    if (changes.rememberMe)
        copy.rememberMe = *changes.rememberMe;
    return copy;
}

LoginNotifier::LoginNotifier()
    : LoginNotifier(AuthService())
{
}

LoginNotifier::LoginNotifier(AuthService authService)
    : StateNotifier(LoginState{std::make_shared<TextEditingController>(),
                               std::make_shared<TextEditingController>(), false, true})
    , authService(std::move(authService))
{
    // Returns before any preference has been read: the first build sees the initial state.
    startWithoutWaiting(_loadCredentials());
}

LoginNotifier::~LoginNotifier() = default;

QCoro::Task<> LoginNotifier::_loadCredentials()
{
    const Lifetime::Watch alive = lifetime_.watch();
    // Nothing is caught: a failing store stops the load where it is.
    const bool rememberMe = co_await preferencesManager.getRememberMe();
    if (alive.expired())
        co_return;
    state = state->copyWith({.rememberMe = rememberMe});
    if (!rememberMe)
        co_return;

    const SavedCredentials credentials = co_await preferencesManager.getCredentials();
    if (alive.expired())
        co_return;
    // The controllers tell their fields; the state value stays. Whatever was
    // typed meanwhile is overwritten.
    state->usernameController->setText(credentials.username.value_or(QString()));
    state->passwordController->setText(credentials.password.value_or(QString()));
}

namespace {

void showMessage(const BuildContext &context, const QString &message)
{
    ScaffoldMessenger::of(context).showSnackBar(SnackBar(message));
}

// The message bar of a handled failure: the message of the two service
// failures as it is, a fixed text for everything else. The fixed text tells
// nothing of the cause, so the cause goes to standard error, where the user
// and support can tell an untrusted certificate from a missing Secret Service.
// The texts of these errors hold no secret: neither the HTTP client nor the
// stores put a value they were given into an error.
QString failureMessage(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const UnauthorizedAccessException &e) {
        return QString::fromStdString(e.message());
    } catch (const TimeoutException &e) {
        return QString::fromStdString(e.message());
    } catch (...) {
        printToStandardError("Sign-in failed: " + errorText(failure));
        return QStringLiteral("An unexpected error occurred.");
    }
}

}  // namespace

QCoro::Task<> LoginNotifier::signIn(BuildContext context)
{
    const Lifetime::Watch alive = lifetime_.watch();
    const std::shared_ptr<TextEditingController> usernameController = state->usernameController;
    const std::shared_ptr<TextEditingController> passwordController = state->passwordController;
    // Nothing is trimmed: a text of blanks counts as entered.
    if (usernameController->text().isEmpty() || passwordController->text().isEmpty()) {
        showMessage(context, QStringLiteral("Please enter your username and password."));
        co_return;
    }

    state = state->copyWith({.isLoading = true});

    std::exception_ptr unshown;  // a failure whose message bar could not be shown
    try {
        std::exception_ptr failure;
        try {
            const bool accepted =
                co_await authService.login(usernameController->text(), passwordController->text());
            if (accepted && !alive.expired()) {
                // The texts and the flag of this moment, which may differ from what was sent.
                co_await preferencesManager.saveCredentials(usernameController->text(),
                                                            passwordController->text());
                if (alive.expired())
                    co_return;
                co_await preferencesManager.setRememberMe(state->rememberMe);
                Navigator::of(context).pushReplacementNamed(QStringLiteral("/home"));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            showMessage(context, failureMessage(failure));
    } catch (...) {
        unshown = std::current_exception();
    }

    if (alive.expired())
        co_return;
    state = state->copyWith({.isLoading = false});
    if (unshown)
        std::rethrow_exception(unshown);
}

void LoginNotifier::updateRememberMe(bool value)
{
    state = state->copyWith({.rememberMe = value});
    startWithoutWaiting(preferencesManager.setRememberMe(value));
}

void LoginNotifier::dispose()
{
    state->usernameController->dispose();
    state->passwordController->dispose();
    StateNotifier::dispose();
}

const StateNotifierProvider<LoginNotifier, LoginState> loginProvider{
    [](Ref &) { return std::make_shared<LoginNotifier>(); }};
