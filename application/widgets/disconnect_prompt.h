#pragma once
// The close-confirmation dialog: a title with a warning icon, a message, and
// Cancel (closes with false) and Exit (runs the confirm callback without
// waiting for it, then closes with true). It knows nothing of what Exit leads to.

#include "toolkit/dialog.h"

#include <QCoroTask>
#include <QString>

#include <functional>

class QLabel;
class ElevatedButton;
class MaterialIcon;
class TextButton;

class DisconnectPrompt : public Dialog {
    Q_OBJECT
public:
    using ConfirmCallback = std::function<QCoro::Task<>()>;

    DisconnectPrompt(ConfirmCallback onConfirm, QString title, QString message, QWidget *parent = nullptr);

    const QString &title() const { return title_; }
    const QString &message() const { return message_; }

    QLabel *titleLabel() const { return titleLabel_; }
    QLabel *messageLabel() const { return messageLabel_; }
    MaterialIcon *icon() const { return icon_; }
    TextButton *cancelButton() const { return cancelButton_; }
    ElevatedButton *exitButton() const { return exitButton_; }

private:
    void exitPressed();
    void cancelPressed();

    ConfirmCallback onConfirm_;
    QString title_;
    QString message_;
    QLabel *titleLabel_;
    QLabel *messageLabel_;
    MaterialIcon *icon_;
    TextButton *cancelButton_;
    ElevatedButton *exitButton_;
};
