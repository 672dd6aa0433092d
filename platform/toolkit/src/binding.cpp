/*
 * Runs a frame loop on Qt's event queue. Marking a widget as needing a build, or adding a
 * post-frame callback, posts one custom event to the process-wide binding, and handling that event
 * runs drawFrame. A frame builds dirty widgets parents first, flushes posted layout and paint
 * requests, then runs the queued callbacks, and schedules another frame if work remains.
 * frameScheduled_ keeps at most one frame event pending, and inFrame_ skips scheduling while a
 * frame runs because the frame picks that work up itself. Errors thrown by builds and callbacks
 * are reported, not propagated.
 */
#include "toolkit/binding.h"

#include "async/exception.h"
#include "toolkit/errors.h"

#include <QApplication>
#include <QEvent>

#include <algorithm>
#include <utility>

namespace {

QPointer<WidgetsBinding> &bindingInstance()
{
    // A QPointer, so once the application (its parent) deletes the binding, instance() returns
    // null and ensureInitialized makes a new one.
    static QPointer<WidgetsBinding> binding;
    return binding;
}

QEvent::Type frameEventType()
{
    // Registered once, on first use; scheduleFrame and event() both use this same type.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// Counts the widget and each of its ancestors: a top-level window is 1, its direct child 2, and
// nullptr gives 0.
int depthOf(const QWidget *widget)
{
    int depth = 0;
    for (const QWidget *w = widget; w; w = w->parentWidget())
        ++depth;
    return depth;
}

// One throwing post-frame callback does not stop the callbacks after it or the frame count.
void runReporting(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (...) {
        reportUnhandledError(std::current_exception());
    }
}

}  // namespace

WidgetsBinding::WidgetsBinding(QObject *parent)
    : QObject(parent)
{
}

WidgetsBinding *WidgetsBinding::instance()
{
    return bindingInstance().data();
}

WidgetsBinding *WidgetsFlutterBinding::ensureInitialized()
{
    QPointer<WidgetsBinding> &binding = bindingInstance();
    if (!binding) {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            throw StateError("The binding needs a QApplication.");
        // Owned by the application object, so a new one follows a new application.
        binding = new WidgetsFlutterBinding(app);
    }
    return binding.data();
}

void WidgetsBinding::addPostFrameCallback(std::function<void()> callback)
{
    postFrameCallbacks_.push_back(std::move(callback));
    // While a frame builds, lays out or paints, its own callback phase follows.
    if (!inFrame_)
        scheduleFrame();
}

void WidgetsBinding::scheduleFrame()
{
    // drawFrame clears the flag before it works, so a request made during the frame can still post
    // the next event.
    if (frameScheduled_)
        return;
    frameScheduled_ = true;
    QCoreApplication::postEvent(this, new QEvent(frameEventType()));
}

bool WidgetsBinding::event(QEvent *event)
{
    if (event->type() == frameEventType()) {
        drawFrame();
        return true;
    }
    return QObject::event(event);
}

void WidgetsBinding::scheduleBuildFor(BuildableWidget *widget)
{
    dirty_.emplace_back(widget);
    if (!inFrame_)
        scheduleFrame();
}

void WidgetsBinding::buildDirtyWidgets()
{
    // Widgets made by a build are built in the same frame; a widget that asks for
    // another build while it builds gets it in the next frame.
    std::vector<BuildableWidget *> builtThisFrame;
    std::vector<QPointer<BuildableWidget>> deferred;
    // Passes repeat while builds mark further widgets. The cap of 64 passes keeps a chain of
    // builds from holding the frame forever; whatever is still dirty after it waits for the next
    // frame.
    for (int pass = 0; !dirty_.empty() && pass < 64; ++pass) {
        std::vector<QPointer<BuildableWidget>> dirty = std::exchange(dirty_, {});
        std::erase_if(dirty, [](const QPointer<BuildableWidget> &w) { return w.isNull(); });
        // Smaller depth sorts first, so a parent builds before the children it may rebuild or
        // replace; the stable sort keeps marking order among widgets of equal depth.
        std::stable_sort(dirty.begin(), dirty.end(),
                         [](const auto &a, const auto &b) { return depthOf(a.data()) < depthOf(b.data()); });
        for (const QPointer<BuildableWidget> &widget : dirty) {
            // A parent's build may have deleted it meanwhile.
            if (!widget || !widget->needsBuild())
                continue;
            if (std::find(builtThisFrame.begin(), builtThisFrame.end(), widget.data()) !=
                builtThisFrame.end()) {
                deferred.push_back(widget);
                continue;
            }
            builtThisFrame.push_back(widget.data());
            widget->performBuild();
        }
    }
    // After the cap, whatever is still in dirty_ joins the deferred widgets. What is left in
    // dirty_ makes drawFrame schedule another frame.
    for (QPointer<BuildableWidget> &widget : dirty_)
        deferred.push_back(std::move(widget));
    dirty_ = std::move(deferred);
}

void WidgetsBinding::drawFrame()
{
    // Cleared first, so a scheduleFrame call during this frame posts a fresh event instead of
    // being swallowed.
    frameScheduled_ = false;
    inFrame_ = true;
    buildDirtyWidgets();
    // Layout first (it may ask for paints), then the paints, so callbacks see
    // the frame as drawn.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    inFrame_ = false;

    // Taken out before running, so a callback that adds another callback queues it for the next
    // frame instead of extending this loop.
    std::vector<std::function<void()>> callbacks = std::exchange(postFrameCallbacks_, {});
    for (const std::function<void()> &callback : callbacks)
        runReporting(callback);

    ++frameNumber_;
    emit frameDrawn(frameNumber_);
    // Deferred builds, or callbacks added by callbacks, get one more frame.
    if (!dirty_.empty() || !postFrameCallbacks_.empty())
        scheduleFrame();
}

BuildableWidget::BuildableWidget(QWidget *parent)
    : QWidget(parent)
{
    // Each new widget is built in the next frame; this also creates the binding, which throws
    // StateError without an application.
    markNeedsBuild();
}

void BuildableWidget::markNeedsBuild()
{
    if (needsBuild_)
        return;  // already waiting for its frame
    needsBuild_ = true;
    WidgetsFlutterBinding::ensureInitialized()->scheduleBuildFor(this);
}

void BuildableWidget::buildIfNeeded()
{
    // building_ stops a widget from starting its own build again while rebuild is still running.
    if (needsBuild_ && !building_)
        performBuild();
}

void BuildableWidget::performBuild()
{
    // Cleared before rebuild, so a markNeedsBuild from inside rebuild sets it again and queues the
    // widget; buildDirtyWidgets then defers it to the next frame.
    needsBuild_ = false;
    building_ = true;
    ++buildCount_;
    // Even when rebuild throws, the error is reported and building_ is reset, so the widget can
    // build again later.
    try {
        rebuild();
    } catch (...) {
        reportUnhandledError(std::current_exception());
    }
    building_ = false;
}
