#pragma once
// The text of one form field, held apart from the field: the state holder owns
// it and sets it, the screen attaches its field to it. Main thread only.

#include <QObject>
#include <QString>

class TextEditingController : public QObject {
    Q_OBJECT
public:
    explicit TextEditingController(QString text = {}, QObject *parent = nullptr);

    QString text() const { return text_; }
    // Emits textChanged when the text differs. Throws StateError once disposed.
    void setText(const QString &text);

    // Ends the controller's use: attached fields are told (disposed) and let go
    // of it; later changes throw StateError.
    void dispose();
    bool isDisposed() const { return disposed_; }

signals:
    void textChanged(const QString &text);
    void disposed();

private:
    QString text_;
    bool disposed_ = false;
};
