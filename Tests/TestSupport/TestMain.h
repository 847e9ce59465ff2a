// PALVEX_TEST_MAIN(Class) in place of QTEST_MAIN(Class): the test class joins its folder's test
// program (see cmake/PalvexTesting.cmake), under the name of its file (tst_foo.cpp: "tst_foo").
// The program runs one class per process: `<program> tst_foo [QTest arguments…]`; without
// arguments it lists the names. The application each class gets is the one the Qt macro of the
// same name would create:
//   PALVEX_TEST_MAIN          QApplication, QGuiApplication or QCoreApplication, by the Qt
//                             modules the program links (as QTEST_MAIN)
//   PALVEX_TEST_GUILESS_MAIN  QCoreApplication (as QTEST_GUILESS_MAIN)
//   PALVEX_TEST_APPLESS_MAIN  none (as QTEST_APPLESS_MAIN)
// A file that needs a main() of its own keeps it (or a QTEST_*_MAIN) and stays a program alone.
#pragma once

#include <QTest>

namespace TestSupport {

using TestRunner = int (*)(int argc, char **argv);

// Registers the class of the file `sourceFile` (its __FILE__); called by the macros below.
bool registerTest(const char *sourceFile, TestRunner run);

} // namespace TestSupport

// Internal: the body QTest's QTEST_MAIN_WRAPPER puts in main(), as the file's runner.
#define PALVEX_TEST_RUNNER_(TestObject, ...)                                                     \
    namespace {                                                                                  \
    int palvexRunTest(int argc, char **argv)                                                     \
    {                                                                                            \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                       \
        __VA_ARGS__                                                                              \
        TestObject tc;                                                                           \
        QTEST_SET_MAIN_SOURCE_PATH                                                               \
        return QTest::qExec(&tc, argc, argv);                                                    \
    }                                                                                            \
    [[maybe_unused]] const bool palvexTestRegistered = TestSupport::registerTest(__FILE__, palvexRunTest); \
    }

#define PALVEX_TEST_MAIN(TestObject) PALVEX_TEST_RUNNER_(TestObject, QTEST_MAIN_SETUP())
#define PALVEX_TEST_GUILESS_MAIN(TestObject)                                                     \
    PALVEX_TEST_RUNNER_(TestObject, QTEST_QAPP_SETUP(QCoreApplication))
#define PALVEX_TEST_APPLESS_MAIN(TestObject) PALVEX_TEST_RUNNER_(TestObject)
