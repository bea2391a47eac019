/*
 * Holds the login manager's block on sleep as an open file descriptor; without a bus or a valid
 * reply it stays -1, and the destructor closes nothing.
 */
#include "shell/platform/keep_awake.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include <cstdio>
#include <unistd.h>

namespace kadrello::shell::platform {

KeepAwake::KeepAwake(const QString& who)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected()) {
        QDBusInterface manager("org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", bus);
        QDBusReply<QDBusUnixFileDescriptor> reply =
            manager.call("Inhibit", "sleep", who, QStringLiteral("photographs are being trimmed"), "block");
        if (reply.isValid() && reply.value().isValid()) {
            // The reply closes its own descriptor when it goes out of scope, which would release
            // the lock, so a duplicate is kept.
            inhibitorFd_ = ::dup(reply.value().fileDescriptor());
            return;
        }
    }
    std::fprintf(stderr, "warning: cannot keep the computer awake (no login manager on the system bus)\n");
}

KeepAwake::~KeepAwake()
{
    if (inhibitorFd_ >= 0)
        ::close(inhibitorFd_);
}

}  // namespace kadrello::shell::platform
