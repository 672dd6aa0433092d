// The program with its real screens on a real tunnel, in a process of its own:
// the strongSwan backend for the fixture's charon, then the program's own run
// (its interface file, window, application library, signals and end). Inside
// it a person's steps are played: sign in, pick the one server, CONNECT; once
// connected it says "connected" on standard output and, when the line "exit"
// comes on standard input, closes the window and confirms Exit in the close
// prompt. Its exit status is the program's.
//
//   tunnel_program SOCKET CA USER PASSWORD SERVER_IP
//
// The application library next to it finds the substitute account service on
// the port it was built with; that service lists the fixture's server.

#include "program_end.h"

#include "material/elevated_button.h"
#include "material/text_field.h"
#include "network_extension/install_vpn_backend.h"
#include "toolkit_testing/widget_tester.h"
#include "vici/strongswan_backend.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace {

QWidget *shownWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->inherits("MainFlutterWindow"))
            return widget;
    }
    return nullptr;
}

template <typename W>
W *findShown(const std::function<bool(W *)> &matches)
{
    QWidget *window = shownWindow();
    if (!window)
        return nullptr;
    for (QWidget *widget : findWidgets(window, [&](QWidget *w) {
             W *typed = qobject_cast<W *>(w);
             return typed && matches(typed);
         })) {
        return qobject_cast<W *>(widget);
    }
    return nullptr;
}

MaterialTextField *field(const QString &label)
{
    return findShown<MaterialTextField>(
        [&](MaterialTextField *f) { return f->decoration().labelText == label; });
}

ElevatedButton *button(const QString &text)
{
    return findShown<ElevatedButton>([&](ElevatedButton *b) { return b->text() == text; });
}

void say(const char *line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Whether `line` has come on standard input; never waits for it.
bool cameOnStandardInput(const std::string &line)
{
    static std::string input;
    pollfd standardInput{STDIN_FILENO, POLLIN, 0};
    while (::poll(&standardInput, 1, 0) > 0 && (standardInput.revents & POLLIN)) {
        char buffer[64];
        const ssize_t size = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (size <= 0)
            break;
        input.append(buffer, size_t(size));
    }
    return input.find(line + '\n') != std::string::npos;
}

// Steps played one after the other on the event loop; each is tried again
// until it gives true. A step that never does ends the run with status 3.
class Player : public QObject {
public:
    explicit Player(std::vector<std::function<bool()>> steps)
        : steps_(std::move(steps))
        , deadline_(60000)
    {
        connect(&timer_, &QTimer::timeout, this, [this] { next(); });
        timer_.start(20);
    }

private:
    void next()
    {
        if (done_ >= steps_.size()) {
            timer_.stop();
            return;
        }
        if (steps_[done_]()) {
            ++done_;
            return;
        }
        if (deadline_.hasExpired()) {
            timer_.stop();
            std::fprintf(stderr, "tunnel_program: step %zu never came about\n", done_ + 1);
            QCoreApplication::exit(3);
        }
    }

    std::vector<std::function<bool()>> steps_;
    size_t done_ = 0;
    QDeadlineTimer deadline_;
    QTimer timer_;
};

}  // namespace

int main(int argc, char *argv[])
{
    if (argc != 6) {
        std::fputs("usage: tunnel_program SOCKET CA USER PASSWORD SERVER_IP\n", stderr);
        return 2;
    }
    StrongSwanSettings settings;
    settings.socketPath = argv[1];
    settings.extraCaFiles = {argv[2]};
    installVpnBackend([settings] { return makeStrongSwanBackend(settings); });
    const QString user = QString::fromLocal8Bit(argv[3]);
    const QString password = QString::fromLocal8Bit(argv[4]);
    const QString serverIp = QString::fromLocal8Bit(argv[5]);

    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    Player player({
        [&] {
            if (!field("Username") || !field("Password") || !button("Login"))
                return false;
            QTest::keyClicks(field("Username")->lineEdit(), user);
            QTest::keyClicks(field("Password")->lineEdit(), password);
            tap(button("Login"));
            return true;
        },
        [] {
            auto *list =
                findShown<QListView>([](QListView *l) { return l->model() && l->model()->rowCount() > 0; });
            if (!list)
                return false;
            tapAt(list->viewport(), list->visualRect(list->model()->index(0, 0)).center());
            return true;
        },
        [&] {
            // The server is chosen once its address shows.
            QWidget *window = shownWindow();
            if (!window || !findWidgetByText(window, serverIp) || !button("CONNECT"))
                return false;
            tap(button("CONNECT"));
            return true;
        },
        [] {
            if (!button("DISCONNECT"))
                return false;
            say("connected");
            return true;
        },
        [] {
            if (!cameOnStandardInput("exit"))
                return false;
            shownWindow()->close();
            return true;
        },
        [] {
            if (!button("Exit"))
                return false;
            tap(button("Exit"));
            say("exiting");
            return true;
        },
    });
    return runProgram(qtArgc, argv);
}
