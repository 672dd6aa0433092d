/*
 * Hosts the application library: the engine owns a messenger hub whose two ends join the host and
 * the application, a view for the root widget, and one registrar per plugin name. run finds and
 * loads the library, resolves its entry point and queues it on the event loop; failures print one
 * line and queue an exit with status 1. The most recently constructed engine is recorded as
 * current for the application's default messenger. FlutterViewController is a thin owner that
 * builds and runs an engine in its constructor.
 */
#include "engine/flutter_engine.h"

#include "async/exception.h"
#include "async/print.h"
#include "messenger_hub.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QPointer>
#include <QVBoxLayout>

#include <map>

// ---- registrar and view ------------------------------------------------------

BinaryMessenger *FlutterPluginRegistrar::messenger() const
{
    // The registrar keeps a raw engine pointer; the engine's map owns registrars, so they live
    // exactly as long as it does.
    return engine_->binaryMessenger();
}

QWidget *FlutterPluginRegistrar::view() const
{
    return engine_->view();
}

FlutterView::FlutterView(QWidget *parent)
    : QWidget(parent)
{
    // setRootWidget and rootWidget rely on layout() being this box with no margins or spacing, so
    // the root fills the view.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void FlutterView::setRootWidget(QWidget *root)
{
    QWidget *old = rootWidget();
    // Setting the same root again must not remove and delete it.
    if (old == root)
        return;
    if (old) {
        layout()->removeWidget(old);
        old->hide();
        // Later: the old root may be the one whose handler asked for this.
        old->deleteLater();
    }
    if (root) {
        // Reparenting makes the view own the root, as the header promises.
        root->setParent(this);
        layout()->addWidget(root);
        root->show();
    }
}

QWidget *FlutterView::rootWidget() const
{
    // setRootWidget removes the old root before adding the new one, so the layout holds at most
    // one item and item 0 is the root.
    QLayoutItem *item = layout()->count() > 0 ? layout()->itemAt(0) : nullptr;
    return item ? item->widget() : nullptr;
}

// ---- engine ------------------------------------------------------------------

namespace {

// Set by every constructor; an engine's destructor clears it only when that engine is still
// current.
FlutterEngine *currentEngine = nullptr;

// Where libapp.so may lie: next to the program, then in the lib folder beside
// the program's folder (the build tree and the install tree alike).
QStringList defaultLibraryCandidates()
{
    const QString programDir = QCoreApplication::applicationDirPath();
    // For a program in /opt/app/bin this yields /opt/app/bin/libapp.so and /opt/app/lib/libapp.so;
    // when the install libdir is lib, the third path equals the second and is not added again.
    QStringList candidates{programDir + QStringLiteral("/libapp.so"),
                           QDir::cleanPath(programDir + QStringLiteral("/../lib/libapp.so"))};
    const QString installLib =
        QDir::cleanPath(programDir + QStringLiteral("/../" BF_INSTALL_LIBDIR "/libapp.so"));
    if (!candidates.contains(installLib))
        candidates << installLib;
    return candidates;
}

void failStart(const QString &path, const QString &reason)
{
    printToStandardError("Brightfern: cannot load the application library " + path.toStdString() + ": " +
                         reason.toStdString());
    // Queued, so it also works before the event loop has started.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
}

}  // namespace

struct FlutterEngine::Private {
    QString libraryPath;
    // Each engine gets its own hub; both messenger ends come from it.
    std::shared_ptr<MessengerHub> hub = MessengerHub::create();
    // QPointer becomes null if the view is deleted elsewhere, which the destructor relies on.
    QPointer<FlutterView> view;
    std::map<std::string, std::unique_ptr<FlutterPluginRegistrar>> registrars;
    // Never unloaded (QLibrary's destructor leaves it loaded): objects made by
    // the application code may outlive the engine.
    QLibrary library;
    bool started = false;
};

FlutterEngine::FlutterEngine(QString applicationLibraryPath, QObject *parent)
    : QObject(parent)
    , d(new Private)
{
    d->libraryPath = std::move(applicationLibraryPath);
    // Parentless: the engine deletes it unless a window has already taken and destroyed it.
    d->view = new FlutterView;
    d->view->setObjectName(QStringLiteral("flutterView"));
    currentEngine = this;
}

FlutterEngine::~FlutterEngine()
{
    if (currentEngine == this)
        currentEngine = nullptr;
    // The hub is shut down before the view is deleted.
    d->hub->shutDown();
    // The view may already be gone with the window that held it.
    delete d->view.data();
}

bool FlutterEngine::run()
{
    // A second run does nothing; started is set only after the entry point is found, so a failed
    // run leaves it false.
    if (d->started)
        return true;
    // failStart needs an application object to queue the exit, so this case only prints.
    if (!QCoreApplication::instance()) {
        printToStandardError("Brightfern: cannot load the application library: no application object");
        return false;
    }

    QString path = d->libraryPath;
    if (path.isEmpty()) {
        const QStringList candidates = defaultLibraryCandidates();
        // The first existing candidate wins, in the order defaultLibraryCandidates gives.
        for (const QString &candidate : candidates) {
            if (QFileInfo::exists(candidate)) {
                path = candidate;
                break;
            }
        }
        if (path.isEmpty()) {
            failStart(QStringLiteral("libapp.so"),
                      QStringLiteral("not found in ") + candidates.join(QStringLiteral(", ")));
            return false;
        }
    } else if (!QFileInfo::exists(path)) {
        failStart(path, QStringLiteral("no such file"));
        return false;
    }

    d->library.setFileName(path);
    if (!d->library.load()) {
        failStart(path, d->library.errorString());
        return false;
    }
    using EntryPoint = void (*)();
    // resolve gives null when the symbol is absent, handled just below.
    auto entry = reinterpret_cast<EntryPoint>(d->library.resolve(kEntryPoint));
    if (!entry) {
        failStart(path, QStringLiteral("it has no entry point ") + QLatin1String(kEntryPoint));
        return false;
    }
    d->started = true;

    // After the host's start-up step, which is running now.
    QMetaObject::invokeMethod(
        this,
        [entry] {
            try {
                entry();
            } catch (...) {
                // Exceptions from the application's main are reported rather than escaping into
                // the event loop.
                reportUnhandledError(std::current_exception());
            }
        },
        Qt::QueuedConnection);
    return true;
}

BinaryMessenger *FlutterEngine::binaryMessenger()
{
    return d->hub->end(MessengerHub::Host);
}

BinaryMessenger *FlutterEngine::applicationMessenger()
{
    return d->hub->end(MessengerHub::Application);
}

FlutterView *FlutterEngine::view()
{
    return d->view.data();
}

FlutterPluginRegistrar *FlutterEngine::registrarForPlugin(const std::string &pluginName)
{
    // operator[] inserts an empty slot for a new name; a repeated name gets the same registrar
    // back.
    auto &registrar = d->registrars[pluginName];
    if (!registrar)
        registrar = std::make_unique<FlutterPluginRegistrar>(this);
    return registrar.get();
}

FlutterEngine *FlutterEngine::current()
{
    return currentEngine;
}

// ---- view controller ---------------------------------------------------------

FlutterViewController::FlutterViewController()
    : FlutterViewController(QString())
{
}

FlutterViewController::FlutterViewController(QString applicationLibraryPath)
    : engine_(std::make_unique<FlutterEngine>(std::move(applicationLibraryPath)))
{
    // The result is ignored; a failed start has already printed its line and queued exit status 1
    // through failStart.
    engine_->run();
}

FlutterViewController::~FlutterViewController() = default;

FlutterEngine *FlutterViewController::engine() const
{
    return engine_.get();
}

FlutterView *FlutterViewController::view() const
{
    return engine_->view();
}

FlutterPluginRegistrar *FlutterViewController::registrarForPlugin(const std::string &pluginName)
{
    return engine_->registrarForPlugin(pluginName);
}
