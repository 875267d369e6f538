#include <QCoreApplication>
#include <QLoggingCategory>

#include <gmock/gmock.h>

#ifdef ORVIDANE_TEST_GUI
#include <QApplication>
#endif

// Every test program gets one Qt application object, so event loops, timers and queued
// signals work as they do in the program.
int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
#ifdef ORVIDANE_TEST_GUI
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
