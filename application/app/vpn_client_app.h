#pragma once
// The root widget that main runs inside the provider scope: the Material app
// with the theme, the two named routes ("/login" first) and an app-level
// builder that registers the window listener.

#include "toolkit/material_app.h"

// The key of the app's navigator; the close handler reaches the navigator's
// context through it.
extern GlobalKey<NavigatorState> navigatorKey;

class VPNClientApp : public MaterialApp {
    Q_OBJECT
public:
    explicit VPNClientApp(QWidget *parent = nullptr);

protected:
    // Applies the theme, taken anew, then builds the app.
    void rebuild() override;
};
