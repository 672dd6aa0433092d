#pragma once
// The home screen's log: read-only, selectable text that follows the log held
// in the state. A longer log is appended at the end, so a new line costs the
// line, not the whole log; an empty log shows a placeholder.

#include <QPlainTextEdit>
#include <QPointer>

class QPropertyAnimation;

class LogView : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kScrollDurationMs = 300;

    explicit LogView(const QString &placeholder, QWidget *parent = nullptr);

    // Shows `log`. A log that extends the one shown is appended; any other
    // text replaces the view's content.
    void setLog(QStringView log);
    bool showsPlaceholder() const { return showsPlaceholder_; }

    // Animates the view to the end of its content (300 ms, ease-out).
    void animateToEnd();
    // How far the view can scroll now.
    int maxScrollExtent() const;

private:
    QString placeholder_;
    qsizetype shownLength_ = 0;  // characters of the log shown now
    QString shownTail_;          // the log's last characters shown, to recognise an extension
    bool showsPlaceholder_ = false;
    QPointer<QPropertyAnimation> scroll_;
};
