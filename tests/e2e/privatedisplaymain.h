// SPDX-License-Identifier: MIT
#pragma once

#include <QTest>

#include <functional>

class PrivateDisplay;

// The X server that this test program runs on.
const PrivateDisplay &testDisplay();

// Starts a private X server, puts this process on it, and runs the tests
// there in a QApplication. Exits 77 (skipped) when a tool the tests drive the
// window with is missing or no server starts; under CI (CI=true), which
// installs everything, it fails instead.
int runOnPrivateDisplay(int argc, char *argv[], const std::function<int(int, char **)> &runTests);

#define PRIVATE_DISPLAY_TEST_MAIN(TestObject)                                                      \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        return runOnPrivateDisplay(argc, argv, [](int argc, char *argv[]) {                        \
            TestObject test;                                                                       \
            QTEST_SET_MAIN_SOURCE_PATH                                                             \
            return QTest::qExec(&test, argc, argv);                                                \
        });                                                                                        \
    }
