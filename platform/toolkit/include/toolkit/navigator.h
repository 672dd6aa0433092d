#pragma once
// Named-route navigation: a stack of routes over one area of the view. Pages
// come from a table of names; dialogs are pushed over them (see dialog.h).

#include "toolkit/build_context.h"
#include "toolkit/errors.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Makes a route's widget; the context is the widget to use as its parent.
using WidgetBuilder = std::function<QWidget *(BuildContext context)>;
// The route table: a name and its page's builder, in order.
using RouteTable = std::vector<std::pair<QString, WidgetBuilder>>;

class Navigator;

// What Navigator::of gives: the navigator as seen from one widget. Its
// operations act on the route that holds that widget, or on the top-most route
// when the widget is not inside a route (the navigator's own context). A pop
// from a route that is closed already does nothing.
class NavigatorState {
public:
    NavigatorState(Navigator *navigator, BuildContext context);
    static NavigatorState fromWidget(QWidget *navigator);

    // Replaces the route with a new page built from the table, without a result
    // for the old one. Throws StateError for a name the table lacks.
    void pushReplacementNamed(const QString &name) const;

    // Closes the route with a result, or with none.
    template <typename T>
    void pop(T result) const
    {
        popRoute(std::any(std::move(result)));
    }
    void pop() const { popRoute(std::nullopt); }

    // Whether a pop would close something: a dialog, or a page above another page.
    bool canPop() const;

    // nullptr once the navigator is gone; the operations then throw StateError.
    Navigator *navigator() const;
    const BuildContext &context() const { return context_; }

private:
    void popRoute(std::optional<std::any> result) const;
    Navigator &alive() const;

    QPointer<Navigator> navigator_;
    BuildContext context_;
};

class Navigator : public QWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget *parent = nullptr);
    ~Navigator() override;

    void setRoutes(RouteTable routes);
    // Pushes the named page as the first route. Throws StateError for an unknown name.
    void setInitialRoute(const QString &name);

    // The nearest navigator at or above the context; throws StateError when there
    // is none or the context's widget is gone.
    static NavigatorState of(const BuildContext &context);
    static Navigator *maybeOf(const BuildContext &context);

    // Names of the routes, bottom first; a dialog's name is empty.
    QStringList routeNames() const;
    // The widget of the top-most page (dialogs aside).
    QWidget *currentPage() const;
    // The widget of the top-most route, page or dialog.
    QWidget *topRoute() const;

    // For dialog.h: pushes a route whose widget covers the navigator; onPop runs
    // once with its result when it closes.
    void pushOverlayRoute(QWidget *routeWidget, std::function<void(std::optional<std::any>)> onPop);
    // Closes the route whose widget is the given one, with a result.
    void popRouteWidget(QWidget *routeWidget, std::optional<std::any> result);

signals:
    void routesChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class NavigatorState;
    struct Route;

    QWidget *buildPage(const QString &name);
    // The route that holds the context, or the top-most one for the navigator's own
    // context; false when the context's route has been closed.
    bool targetRoute(const BuildContext &context, Route *&route) const;
    Route *topMostRoute() const;
    void replaceRoute(Route *route, const QString &name);
    void popRoute(Route *route, std::optional<std::any> result);
    void updateStack();

    RouteTable table_;
    std::vector<std::unique_ptr<Route>> routes_;  // bottom first
};

// A key through which code outside the tree reaches one widget, for example
// `GlobalKey<NavigatorState> navigatorKey;` handed to the MaterialApp.
template <typename T>
class GlobalKey {
public:
    // Set by the widget that takes the key.
    void attach(QWidget *widget) { widget_ = widget; }

    BuildContext currentContext() const { return BuildContext(widget_.data()); }
    std::optional<T> currentState() const
    {
        if (!widget_)
            return std::nullopt;
        return T::fromWidget(widget_.data());
    }

private:
    QPointer<QWidget> widget_;
};
