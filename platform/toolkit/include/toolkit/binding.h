#pragma once
// The binding between the application and the engine's view: frames, builds,
// post-frame callbacks, and runApp.
//
// A frame builds every widget whose build is due (parents first), then lets Qt
// carry out the pending layout and painting, then runs the post-frame callbacks
// added before it. Frames are scheduled when something needs one: a build, a
// route change, runApp, or a waiting post-frame callback.

#include "toolkit/build_context.h"
#include "toolkit/errors.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class BuildableWidget;

class WidgetsBinding : public QObject {
    Q_OBJECT
public:
    // nullptr until WidgetsFlutterBinding::ensureInitialized().
    static WidgetsBinding *instance();

    // Runs the callback once, after the next frame. Callbacks added while the
    // callbacks of a frame run wait for the frame after it. A frame is made sure
    // to follow, so no callback waits for ever.
    void addPostFrameCallback(std::function<void()> callback);

    void scheduleFrame();
    bool hasScheduledFrame() const { return frameScheduled_; }
    // Frames drawn so far.
    std::uint64_t frameNumber() const { return frameNumber_; }

signals:
    void frameDrawn(quint64 frameNumber);

protected:
    explicit WidgetsBinding(QObject *parent);
    bool event(QEvent *event) override;

private:
    friend class BuildableWidget;
    void scheduleBuildFor(BuildableWidget *widget);
    void drawFrame();
    void buildDirtyWidgets();

    std::vector<QPointer<BuildableWidget>> dirty_;
    std::vector<std::function<void()>> postFrameCallbacks_;
    bool frameScheduled_ = false;
    bool inFrame_ = false;
    std::uint64_t frameNumber_ = 0;
};

class WidgetsFlutterBinding : public WidgetsBinding {
    Q_OBJECT
public:
    // Makes the binding on first use (a QApplication must exist); gives it every time.
    static WidgetsBinding *ensureInitialized();

private:
    using WidgetsBinding::WidgetsBinding;
};

// A widget whose content is made by rebuild(): in the first frame after it is made,
// and again in the frame after each markNeedsBuild().
class BuildableWidget : public QWidget {
    Q_OBJECT
public:
    explicit BuildableWidget(QWidget *parent = nullptr);

    void markNeedsBuild();
    bool needsBuild() const { return needsBuild_; }
    // Builds now when a build is due (tests, and owners that need the content at once).
    void buildIfNeeded();
    // Builds so far.
    int buildCount() const { return buildCount_; }

    BuildContext context() { return BuildContext(this); }

protected:
    // Makes or updates the content.
    virtual void rebuild() = 0;

private:
    friend class WidgetsBinding;
    void performBuild();

    bool needsBuild_ = false;
    bool building_ = false;
    int buildCount_ = 0;
};

// Puts the application's root widget into the running engine's view (the view
// owns it) and schedules the first frame. Throws StateError without an engine.
void runApp(QWidget *app);
