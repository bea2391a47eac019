#pragma once
// Keeps the computer from going to sleep while the window is open (the display may still sleep), by
// holding a sleep inhibitor of the login manager. Where there is none, one warning goes to standard
// error and the program runs without it.
#include <QString>

namespace kadrello::shell::platform {

class KeepAwake {
public:
    explicit KeepAwake(const QString& who);
    ~KeepAwake();
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;
    bool active() const { return inhibitorFd_ >= 0; }

private:
    int inhibitorFd_ = -1;
};

}  // namespace kadrello::shell::platform
