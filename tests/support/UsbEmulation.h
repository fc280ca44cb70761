#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "UsbTestbed.h"

namespace kestrine::test {

// A test that talks to simulated USB devices through the real libraries, under the umockdev
// preload library (CTest sets LD_PRELOAD for these tests; each test case runs in a process of
// its own, as a testbed and the libraries' process-wide state want). Without the preload the
// fixture fails at once: the libraries would read the machine's real /sys.
class UsbEmulationTest : public ::testing::Test {
protected:
    void SetUp() override {
        testbed_ = std::make_unique<devsim::UsbTestbed>();
        ASSERT_TRUE(testbed_->ok()) << testbed_->error() << " (run these tests through ctest)";
    }

    std::unique_ptr<devsim::UsbTestbed> testbed_;
};

}  // namespace kestrine::test
