#include "shell/application.h"

namespace kadrello::shell {

KadrelloApplication::KadrelloApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool KadrelloApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (!uncaughtFailure_)
            uncaughtFailure_ = std::current_exception();
        // Like an uncaught exception in the GUI loop: the loop ends and the window closes.
        exit(1);
        return false;
    }
}

}  // namespace kadrello::shell
