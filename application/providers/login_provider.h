#pragma once
// Everything behind the sign-in form that is not layout: the form state with
// its two text controllers, the sign-in itself (request, saving the credentials
// and the remember-me flag, message bars, the move to "/home"), and the
// pre-filling of the form from the saved credentials at start.

#include "providers/text_editing_controller.h"
#include "services/auth_service.h"
#include "services/preferences_manager.h"
#include "toolkit/async.h"
#include "toolkit/build_context.h"
#include "toolkit/provider.h"
#include "toolkit/state_notifier.h"

#include <QCoroTask>

#include <memory>
#include <optional>

struct LoginState {
    // The same two objects in every state value; the notifier owns and disposes them.
    std::shared_ptr<TextEditingController> usernameController;
    std::shared_ptr<TextEditingController> passwordController;
    bool isLoading = false;
    bool rememberMe = true;  // until the stored flag has been read

    struct Changes {
        std::optional<bool> isLoading;
        std::optional<bool> rememberMe;
    };
    // Same controllers; an absent field keeps the current value.
    LoginState copyWith(Changes changes) const;
};

class LoginNotifier : public StateNotifier<LoginState> {
public:
    // Starts loading the saved flag and credentials without waiting for them.
    LoginNotifier();
    // For tests: sign in against a service elsewhere.
    explicit LoginNotifier(AuthService authService);
    ~LoginNotifier() override;

    // Handles every outcome itself, in a message bar of the context's messenger;
    // on success saves the credentials and the flag and replaces the context's
    // route with "/home". Fails only when a failure's message bar cannot be shown.
    QCoro::Task<> signIn(BuildContext context);
    // Saves the flag in the background.
    void updateRememberMe(bool value);
    // Disposes the two controllers, then the notifier.
    void dispose() override;

    AuthService authService;
    PreferencesManager preferencesManager;

private:
    QCoro::Task<> _loadCredentials();

    Lifetime lifetime_;
};

// Created on first read (the sign-in screen's first build); lives until the
// provider scope ends.
extern const StateNotifierProvider<LoginNotifier, LoginState> loginProvider;
