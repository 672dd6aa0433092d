/*
 * The root widget. Its first build creates a ScaffoldMessenger that fills the app and holds a
 * Navigator, and every build makes the builder's wrapper, or the bare navigator, the messenger's
 * child. Routes set before or after the first build reach the navigator. The initial route is
 * pushed once, after the first child is in place.
 */
#include "toolkit/material_app.h"

#include <QResizeEvent>

MaterialApp::MaterialApp(QWidget *parent)
    : BuildableWidget(parent)
{
}

void MaterialApp::setRoutes(RouteTable routes)
{
    routes_ = std::move(routes);
    if (navigator_)
        navigator_->setRoutes(routes_);
}

void MaterialApp::rebuild()
{
    bool first = false;
    if (!messenger_) {
        first = true;
        messenger_ = new ScaffoldMessenger(this);
        messenger_->setGeometry(rect());
        messenger_->show();
        navigator_ = new Navigator(messenger_);
        navigator_->setRoutes(routes_);
        // The key is attached once, to the one navigator, which lives as long as the messenger.
        if (navigatorKey_)
            navigatorKey_->attach(navigator_);
    }
    QWidget *content =
        builder_ ? builder_(BuildContext(messenger_.data()), navigator_.data()) : navigator_.data();
    if (!content)
        content = navigator_.data();
    QWidget *old = messenger_->setChild(content);
    // A wrapper of an earlier build goes, once the navigator is out of it.
    if (old && old != navigator_ && !old->isAncestorOf(navigator_))
        old->deleteLater();
    // Pushed only after the navigator sits in its final parent, so the first page is built inside
    // the whole tree.
    if (first)
        navigator_->setInitialRoute(initialRoute_);
}

void MaterialApp::resizeEvent(QResizeEvent *event)
{
    BuildableWidget::resizeEvent(event);
    if (messenger_)
        messenger_->setGeometry(rect());
}
