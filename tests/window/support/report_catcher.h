#pragma once
// A local port that takes connections into its backlog without answering them, for the tests of the
// real program that set the report address to it: a report going out is one of those connections.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kadrello::test {

class ReportCatcher {
public:
    ReportCatcher()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
    }
    ~ReportCatcher()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ReportCatcher(const ReportCatcher&) = delete;
    ReportCatcher& operator=(const ReportCatcher&) = delete;

    int port() const { return port_; }
    // Whether a connection has come in since the last look.
    bool someoneCalled() const
    {
        const int call = ::accept(fd_, nullptr, nullptr);
        if (call < 0)
            return false;
        ::close(call);
        return true;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace kadrello::test
