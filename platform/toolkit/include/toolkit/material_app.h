#pragma once
// The root of a Material app: a message-bar messenger over a navigator with named
// routes and an initial route. The app-level builder may wrap the navigator; the
// navigator key gives code outside the tree the navigator's context.

#include "toolkit/binding.h"
#include "toolkit/navigator.h"
#include "toolkit/scaffold_messenger.h"

#include <QPointer>
#include <QString>

#include <functional>

// Gets the navigator as child and gives the widget to show in its place (the
// child itself, or a widget that holds it). Runs at every build of the app.
using TransitionBuilder = std::function<QWidget *(BuildContext context, QWidget *child)>;

class MaterialApp : public BuildableWidget {
    Q_OBJECT
public:
    explicit MaterialApp(QWidget *parent = nullptr);

    // Set these before the first frame; the first build makes the navigator and
    // its initial route.
    void setTitle(const QString &title) { title_ = title; }
    QString title() const { return title_; }
    void setRoutes(RouteTable routes);
    void setInitialRoute(const QString &name) { initialRoute_ = name; }
    void setBuilder(TransitionBuilder builder) { builder_ = std::move(builder); }
    void setNavigatorKey(GlobalKey<NavigatorState> *key) { navigatorKey_ = key; }

    // nullptr before the first build.
    Navigator *navigator() const { return navigator_.data(); }
    ScaffoldMessenger *scaffoldMessenger() const { return messenger_.data(); }

protected:
    void rebuild() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QString title_;
    RouteTable routes_;
    QString initialRoute_ = "/";
    TransitionBuilder builder_;
    GlobalKey<NavigatorState> *navigatorKey_ = nullptr;
    QPointer<ScaffoldMessenger> messenger_;
    QPointer<Navigator> navigator_;
};
