#pragma once
// Message bars ("snack bars") at the bottom of the app. A bar shows its text for
// its duration (4 seconds unless given); a bar shown while another is up waits
// for it, in order.

#include "toolkit/build_context.h"
#include "toolkit/errors.h"

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <deque>

struct SnackBar {
    SnackBar(QString content, std::chrono::milliseconds duration = std::chrono::seconds(4))  // NOLINT
        : content(std::move(content))
        , duration(duration)
    {
    }
    QString content;
    std::chrono::milliseconds duration;
};

// Sits above the app's navigator and shows the bars over it.
class ScaffoldMessenger : public QWidget {
    Q_OBJECT
public:
    explicit ScaffoldMessenger(QWidget *parent = nullptr);

    // The nearest messenger at or above the context; throws StateError when there
    // is none or the context's widget is gone.
    static ScaffoldMessenger &of(const BuildContext &context);
    static ScaffoldMessenger *maybeOf(const BuildContext &context);

    // Replaces the child that fills the messenger and gives back the old one,
    // which the caller now owns.
    QWidget *setChild(QWidget *child);
    QWidget *child() const { return child_.data(); }

    void showSnackBar(const SnackBar &bar);
    void showSnackBar(const QString &text) { showSnackBar(SnackBar(text)); }
    // Closes the bar now showing; the next one waiting follows.
    void hideCurrentSnackBar();
    // Closes the bar now showing and drops those waiting.
    void clearSnackBars();

    // The bar now showing, or nullptr; its text is in a QLabel inside it.
    QWidget *currentSnackBar() const { return current_.data(); }
    QString currentSnackBarText() const;
    int waitingSnackBarCount() const { return static_cast<int>(queue_.size()); }

signals:
    void snackBarShown(const QString &text);
    void snackBarHidden(const QString &text);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showNext();
    void placeSnackBar();

    QPointer<QWidget> child_;
    QPointer<QWidget> current_;
    QString currentText_;
    std::deque<SnackBar> queue_;
    QTimer timer_;
};
