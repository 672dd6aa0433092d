/*
 * Keeps a stack of routes, each a child widget filling the navigator: named pages built from a
 * route table, and overlay routes such as dialogs. NavigatorState pairs a navigator with the
 * context that looked it up, and its operations act on the route containing that context. A call
 * from inside a closed page is refused or ignored. Every change goes through updateStack, which
 * shows routes down to the top-most page, raises them in stack order and schedules a frame. A
 * route's onPop gets the result when it is popped, and nullopt when it is replaced or the
 * navigator is deleted.
 */
#include "toolkit/navigator.h"

#include "toolkit/binding.h"
#include "toolkit/errors.h"

#include <QApplication>

#include <algorithm>

// Owned by unique_ptr in routes_, so a Route pointer stays valid until that route is erased or
// replaced.
struct Navigator::Route {
    QString name;  // empty for an overlay
    QPointer<QWidget> widget;
    bool overlay = false;
    std::function<void(std::optional<std::any>)> onPop;
    QPointer<QWidget> previousFocus;  // given back when an overlay closes
};

namespace {

void scheduleFrame()
{
    WidgetsFlutterBinding::ensureInitialized()->scheduleFrame();
}

std::string routeText(const QString &name)
{
    return "\"" + name.toStdString() + "\"";
}

}  // namespace

NavigatorState::NavigatorState(Navigator *navigator, BuildContext context)
    : navigator_(navigator)
    , context_(std::move(context))
{
}

NavigatorState NavigatorState::fromWidget(QWidget *navigator)
{
    // qobject_cast gives null for a widget that is not a Navigator, and alive() then throws.
    return NavigatorState(qobject_cast<Navigator *>(navigator), BuildContext(navigator));
}

Navigator *NavigatorState::navigator() const
{
    return navigator_.data();
}

Navigator &NavigatorState::alive() const
{
    if (!navigator_)
        throw StateError("The navigator is gone.");
    return *navigator_;
}

void NavigatorState::pushReplacementNamed(const QString &name) const
{
    Navigator &navigator = alive();
    Navigator::Route *route = nullptr;
    // route is nullptr when the stack is empty, and replaceRoute then pushes instead of replacing.
    if (!navigator.targetRoute(context_, route))
        throw StateError("The route of the widget has been closed.");
    navigator.replaceRoute(route, name);
}

void NavigatorState::popRoute(std::optional<std::any> result) const
{
    Navigator &navigator = alive();
    Navigator::Route *route = nullptr;
    // A route that is closed already has had its result: a second pop does nothing.
    if (!navigator.targetRoute(context_, route))
        return;
    if (!route)
        throw StateError("There is no route to pop.");
    navigator.popRoute(route, std::move(result));
}

bool NavigatorState::canPop() const
{
    Navigator::Route *route = nullptr;
    if (!navigator_ || !navigator_->targetRoute(context_, route) || !route)
        return false;
    // An overlay can always close; a page only when another page remains, as popRoute also checks.
    if (route->overlay)
        return true;
    return std::count_if(navigator_->routes_.begin(), navigator_->routes_.end(),
                         [](const auto &r) { return !r->overlay; }) > 1;
}

Navigator::Navigator(QWidget *parent)
    : QWidget(parent)
{
}

Navigator::~Navigator()
{
    // An open dialog goes with the navigator: whoever waits for it gets no result.
    for (auto &route : std::exchange(routes_, {})) {
        if (route->onPop)
            route->onPop(std::nullopt);
    }
}

void Navigator::setRoutes(RouteTable routes)
{
    table_ = std::move(routes);
}

void Navigator::setInitialRoute(const QString &name)
{
    // An unknown name throws before anything is pushed. A second call pushes another page; it does
    // not reset the stack.
    QWidget *page = buildPage(name);
    auto route = std::make_unique<Route>();
    route->name = name;
    route->widget = page;
    routes_.push_back(std::move(route));
    updateStack();
}

NavigatorState Navigator::of(const BuildContext &context)
{
    if (!context.mounted())
        throw StateError("Looked up a Navigator from a widget that is gone.");
    Navigator *navigator = context.findAncestorWidgetOfType<Navigator>();
    if (!navigator)
        throw StateError("No Navigator found above the widget.");
    return NavigatorState(navigator, context);
}

Navigator *Navigator::maybeOf(const BuildContext &context)
{
    return context.findAncestorWidgetOfType<Navigator>();
}

QStringList Navigator::routeNames() const
{
    QStringList names;
    for (const auto &route : routes_)
        names.append(route->name);
    return names;
}

QWidget *Navigator::currentPage() const
{
    // Overlays are skipped, so with a dialog open this is the page under it.
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
        if (!(*it)->overlay)
            return (*it)->widget.data();
    }
    return nullptr;
}

QWidget *Navigator::topRoute() const
{
    return routes_.empty() ? nullptr : routes_.back()->widget.data();
}

QWidget *Navigator::buildPage(const QString &name)
{
    // Linear search; when a name appears twice, the first entry wins.
    auto it =
        std::find_if(table_.begin(), table_.end(), [&](const auto &entry) { return entry.first == name; });
    if (it == table_.end())
        throw StateError("Could not find a route named " + routeText(name) + ".");
    QWidget *page = it->second(BuildContext(this));
    if (!page)
        throw StateError("The builder of the route " + routeText(name) + " gave no widget.");
    // Reparented so targetRoute can match the page as a direct child of the navigator.
    if (page->parentWidget() != this)
        page->setParent(this);
    return page;
}

bool Navigator::targetRoute(const BuildContext &context, Route *&route) const
{
    if (!context.mounted())
        throw StateError("Used a Navigator from a widget that is gone.");
    // The route's widget is the navigator's child on the context's line of parents.
    for (QWidget *w = context.widget(); w && w != this; w = w->parentWidget()) {
        if (w->parentWidget() != this)
            continue;
        for (const auto &r : routes_) {
            if (r->widget == w) {
                route = r.get();
                return true;
            }
        }
        return false;  // inside a route that has been closed
    }
    // The navigator's own context (or one outside it): the top-most route.
    route = topMostRoute();
    return true;
}

Navigator::Route *Navigator::topMostRoute() const
{
    return routes_.empty() ? nullptr : routes_.back().get();
}

void Navigator::replaceRoute(Route *route, const QString &name)
{
    // Built first: an unknown name leaves the stack as it was.
    QWidget *page = buildPage(name);
    auto replacement = std::make_unique<Route>();
    replacement->name = name;
    replacement->widget = page;
    if (!route) {
        routes_.push_back(std::move(replacement));
        updateStack();
        return;
    }
    auto it =
        std::find_if(routes_.begin(), routes_.end(), [route](const auto &r) { return r.get() == route; });
    // The replacement takes the old route's place, so routes above it stay where they are.
    std::unique_ptr<Route> old = std::exchange(*it, std::move(replacement));
    if (old->widget) {
        old->widget->hide();
        // Later: the replaced page may be running the handler that replaced it.
        old->widget->deleteLater();
    }
    updateStack();
    // onPop runs last, so a callback that changes the stack finds it already updated.
    if (old->onPop)
        old->onPop(std::nullopt);
}

void Navigator::pushOverlayRoute(QWidget *routeWidget, std::function<void(std::optional<std::any>)> onPop)
{
    auto route = std::make_unique<Route>();
    route->widget = routeWidget;
    route->overlay = true;
    route->onPop = std::move(onPop);
    // Focus goes back there when the overlay closes, but only if that widget is still visible.
    route->previousFocus = QApplication::focusWidget();
    routeWidget->setParent(this);
    routes_.push_back(std::move(route));
    updateStack();
    routeWidget->setFocus(Qt::PopupFocusReason);
}

void Navigator::popRouteWidget(QWidget *routeWidget, std::optional<std::any> result)
{
    // A widget that is not in the stack is ignored.
    for (const auto &route : routes_) {
        if (route->widget == routeWidget) {
            popRoute(route.get(), std::move(result));
            return;
        }
    }
}

void Navigator::popRoute(Route *route, std::optional<std::any> result)
{
    // Checked before anything is removed. With [page A, dialog], popping A throws and the stack
    // stays unchanged, while popping the dialog works.
    if (!route->overlay &&
        std::count_if(routes_.begin(), routes_.end(), [](const auto &r) { return !r->overlay; }) < 2)
        throw StateError("Cannot pop the only page of the navigator.");
    auto it =
        std::find_if(routes_.begin(), routes_.end(), [route](const auto &r) { return r.get() == route; });
    std::unique_ptr<Route> old = std::move(*it);
    routes_.erase(it);
    if (old->widget) {
        old->widget->hide();
        // Deleted later because the pop can come from the route's own event handler, such as a
        // barrier tap.
        old->widget->deleteLater();
    }
    updateStack();
    if (old->overlay && old->previousFocus && old->previousFocus->isVisible())
        old->previousFocus->setFocus(Qt::PopupFocusReason);
    if (old->onPop)
        old->onPop(std::move(result));
}

void Navigator::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    for (const auto &route : routes_) {
        if (route->widget)
            route->widget->setGeometry(rect());
    }
}

void Navigator::updateStack()
{
    // Everything down to the top-most page shows; dialogs let the page under them show.
    bool covered = false;
    // Walks from the top down. With [A, B, dialog], the dialog and B show, and B sets covered, so
    // A hides.
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
        QWidget *widget = (*it)->widget.data();
        if (!widget)
            continue;
        widget->setGeometry(rect());
        widget->setVisible(!covered);
        if (!(*it)->overlay)
            covered = true;
    }
    // Raised from bottom to top, so the top route ends above all the others.
    for (const auto &route : routes_) {
        if (route->widget)
            route->widget->raise();
    }
    scheduleFrame();
    emit routesChanged();
}
