// The main of every test executable. Tests never use a real display: Qt runs offscreen
// unless the caller chose a platform.
#include <gtest/gtest.h>

#include "envstore/envstore.hpp"

int main(int argc, char** argv) {
    tarnvik::envstore::set_if_unset("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
