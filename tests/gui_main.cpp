// Test entry for tests that need a QApplication. Widgets run on Qt's
// offscreen platform unless the caller chose another.
//
// Qt Test's QVERIFY, QCOMPARE and QTRY_ macros report to Qt Test's own log,
// which a GoogleTest run never reads: a failed one only returns from the
// test, and the test passes. Wait for a state with QTest::qWaitFor inside a
// GoogleTest assertion instead.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
