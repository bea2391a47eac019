// Entry of every GoogleTest executable: a Qt core application exists for the whole run, so that tests
// of code using Qt's event loop (network, timers) need no set-up of their own.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
