#pragma once
// The Qt application object of the process. Any exception that escapes an event handler, a slot or a
// timer callback ends the event loop and is kept here for the error hook, which runs after the loop.
#include <QApplication>

#include <exception>

namespace kadrello::shell {

class KadrelloApplication : public QApplication {
public:
    KadrelloApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // The failure that ended the event loop, if any (the first one wins).
    std::exception_ptr uncaughtFailure() const { return uncaughtFailure_; }

private:
    std::exception_ptr uncaughtFailure_;
};

}  // namespace kadrello::shell
