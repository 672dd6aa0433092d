#pragma once
// Captures what is written to a file descriptor (standard output or error)
// while the object lives.

#include <QTemporaryFile>

#include <cstdio>
#include <string>
#include <unistd.h>

class CaptureFd {
public:
    explicit CaptureFd(int fd)
        : fd_(fd)
    {
        file_.open();
        std::fflush(nullptr);
        saved_ = ::dup(fd_);
        ::dup2(file_.handle(), fd_);
    }
    ~CaptureFd() { restore(); }

    // Stops capturing and gives everything written meanwhile.
    std::string text()
    {
        restore();
        file_.seek(0);
        return file_.readAll().toStdString();
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(nullptr);
        ::dup2(saved_, fd_);
        ::close(saved_);
        saved_ = -1;
    }

    int fd_;
    int saved_ = -1;
    QTemporaryFile file_;
};
