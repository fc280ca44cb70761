// The ONVIF search's handling of adapters and detection slots, with a stand-in for the ONVIF
// client library. The adapters are veth ends in a namespace made for the test.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Kestrine/devices/XOnvifProtocol.h"
#include "Kestrine/devices/XOnvifSearchTask.h"
#include "Kestrine/runtime/XThreadPool.h"
#include "support/NetNamespace.h"
#include "support/Waiter.h"

using kestrine::test::NetNamespace;
using kestrine::test::Waiter;

namespace {

// One callback invocation: the text up to its first zero, the length exactly as passed, and the
// calling thread.
struct Report {
    std::string text;
    int length = 0;
    std::thread::id thread;
};

struct Collected {
    Waiter waiter;
    std::vector<Report> reports;
};

// Builds the text from data up to its first zero. The length is kept as given, so tests can check
// that it counts that zero.
void collect(const char* data, int length, void* user) {
    auto* collected = static_cast<Collected*>(user);
    collected->waiter.Update([&] {
        collected->reports.push_back({data, length, std::this_thread::get_id()});
    });
}

// Adapters a1 (10.10.1.1) and a2 (10.10.2.1) have default gateways; a3 has none and is no
// physical adapter to the search.
class XOnvifSearchTaskTest : public testing::Test {
protected:
    // Clears the variables that steer the fake library, so each test starts from its defaults. It
    // then points the search at the fake.
    void SetUp() override {
        for (const char* variable :
             {"FAKE_PALISADE_COUNT", "FAKE_PALISADE_TEXT", "FAKE_PALISADE_UNTERMINATED"}) {
            unsetenv(variable);
        }
        XOnvifProtocol::set_palisade_path(KESTRINE_FAKE_PALISADE);
    }
    // Returns the thread to its own namespace, even when an ASSERT ended the test inside host.
    void TearDown() override { host.Leave(); }

    // a1 and a2 get default routes with metrics 10 and 20; a3 gets none. The thread is left inside
    // host, so every later search in the test sees these adapters.
    void Adapters() {
        ASSERT_TRUE(host.Veth("a1", "10.10.1.1/24", wire, "w1", "10.10.1.2/24"));
        ASSERT_TRUE(host.Veth("a2", "10.10.2.1/24", wire, "w2", "10.10.2.2/24"));
        ASSERT_TRUE(host.Veth("a3", "10.10.3.1/24", wire, "w3", "10.10.3.2/24"));
        ASSERT_TRUE(host.Ip("route add default via 10.10.1.254 dev a1 metric 10"));
        ASSERT_TRUE(host.Ip("route add default via 10.10.2.254 dev a2 metric 20"));
        host.Enter();
    }

    // How the stand-in was called: one line per detection.
    static std::string Calls() {
        void* handle = dlopen(KESTRINE_FAKE_PALISADE, RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr) return "(not loaded)";
        auto calls = reinterpret_cast<const char* (*)()>(dlsym(handle, "FakePalisadeCalls"));
        std::string text = calls != nullptr ? calls() : "(no calls record)";
        dlclose(handle);
        return text;
    }

    NetNamespace host{"ost-host"};
    NetNamespace wire{"ost-wire"};
    XOnvifSearchTask* search = XOnvifSearchTask::Get();
    Collected collected;
};

// With a count of 2, the fake fills slots "address #index". The reports must come in a1's order
// and then a2's.
TEST_F(XOnvifSearchTaskTest, ReportsEveryFilledSlotOfEveryAdapterInOrder) {
    Adapters();
    setenv("FAKE_PALISADE_COUNT", "2", 1);
    search->set_cb(collect, &collected);
    EXPECT_TRUE(search->Init());

    std::vector<std::string> texts;
    for (const Report& report : collected.reports) {
        texts.push_back(report.text);
        EXPECT_EQ(report.length, static_cast<int>(report.text.size()) + 1) << report.text;
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"10.10.1.1 #0", "10.10.1.1 #1", "10.10.2.1 #0",
                                               "10.10.2.1 #1"}));
    // The second adapter's detection started from an empty buffer and count again.
    EXPECT_EQ(Calls(), "10.10.1.1 zeroed\n10.10.2.1 zeroed\n");
}

// A count of 70 is cut to 64, and zero or negative counts report nothing. A set text replaces slot
// 0, and first_length is its size plus one, so "" arrives with length 1.
TEST_F(XOnvifSearchTaskTest, SlotsAreReportedUpToTheCountAndAtMost64) {
    struct Case {
        const char* count;
        const char* text;  // slot 0, when set
        bool unterminated;
        size_t reports;  // per adapter
        std::string first;
        int first_length;
        std::string last;  // of the first adapter
    };
    const std::string long_slot(1023, 'x');
    const Case cases[] = {
        {"70", nullptr, false, 64, "10.10.1.1 #0", 13, "10.10.1.1 #63"},
        {"64", nullptr, false, 64, "10.10.1.1 #0", 13, "10.10.1.1 #63"},
        {"1", "abc", false, 1, "abc", 4, "abc"},
        {"1", "", false, 1, "", 1, ""},
        {"0", nullptr, false, 0, "", 0, ""},
        {"-5", nullptr, false, 0, "", 0, ""},
        // A slot without its terminating zero is cut to its size, not read on into the next.
        {"2", nullptr, true, 2, long_slot, 1024, "10.10.1.1 #1"},
    };
    Adapters();
    search->set_cb(collect, &collected);
    // The same adapters and callback serve every case. Only the fake's variables change between
    // searches.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("count ") + c.count);
        setenv("FAKE_PALISADE_COUNT", c.count, 1);
        if (c.text != nullptr) {
            setenv("FAKE_PALISADE_TEXT", c.text, 1);
        } else {
            unsetenv("FAKE_PALISADE_TEXT");
        }
        if (c.unterminated) {
            setenv("FAKE_PALISADE_UNTERMINATED", "1", 1);
        } else {
            unsetenv("FAKE_PALISADE_UNTERMINATED");
        }
        collected.reports.clear();
        EXPECT_TRUE(search->Init());
        // Two reports per slot, one for each of a1 and a2; a3 has no gateway and is never probed.
        ASSERT_EQ(collected.reports.size(), 2 * c.reports);
        if (c.reports == 0) continue;
        EXPECT_EQ(collected.reports[0].text, c.first);
        EXPECT_EQ(collected.reports[0].length, c.first_length);
        EXPECT_EQ(collected.reports[c.reports - 1].text, c.last);
        std::string second = c.first;
        // Default texts start with the adapter's address, so the second adapter's first slot swaps
        // the prefix. A set text such as "abc" reads the same on both adapters.
        if (second.rfind("10.10.1.1", 0) == 0) second.replace(0, 9, "10.10.2.1");
        EXPECT_EQ(collected.reports[c.reports].text, second) << "the second adapter's slots follow";
    }
}

// A null callback skips only the reports. The calls record still shows a detection on both
// adapters.
TEST_F(XOnvifSearchTaskTest, WithoutACallbackTheDetectionStillRuns) {
    Adapters();
    setenv("FAKE_PALISADE_COUNT", "3", 1);
    search->set_cb(nullptr, &collected);
    EXPECT_TRUE(search->Init());
    EXPECT_EQ(Calls(), "10.10.1.1 zeroed\n10.10.2.1 zeroed\n");
    EXPECT_TRUE(collected.reports.empty());
}

// Adapters() is not called here, so the test enters host itself.
TEST_F(XOnvifSearchTaskTest, WithoutAPhysicalAdapterNothingIsDetected) {
    // Only a3, without a gateway.
    ASSERT_TRUE(host.Veth("a3", "10.10.3.1/24", wire, "w3", "10.10.3.2/24"));
    host.Enter();
    setenv("FAKE_PALISADE_COUNT", "3", 1);
    search->set_cb(collect, &collected);
    EXPECT_TRUE(search->Init());
    EXPECT_TRUE(collected.reports.empty());
    EXPECT_EQ(Calls(), "(not loaded)") << "no adapter, no detection";
}

// The path is set before Init, so loading fails. Init still returns true and reports nothing.
TEST_F(XOnvifSearchTaskTest, AMissingLibraryReportsNothing) {
    XOnvifProtocol::set_palisade_path("/nonexistent/libpalisade.so");
    Adapters();
    search->set_cb(collect, &collected);
    EXPECT_TRUE(search->Init());
    EXPECT_TRUE(collected.reports.empty());
}

// XThreadPool::Init comes after Adapters, which left this thread in host, so the new worker
// inherits that namespace.
TEST_F(XOnvifSearchTaskTest, StarSearchRunsOnAWorkerAndReportsThere) {
    // The worker is made inside the namespace, so it sees the same adapters.
    Adapters();
    XThreadPool::Get()->Init(1);
    setenv("FAKE_PALISADE_COUNT", "1", 1);
    search->set_cb(collect, &collected);
    search->StarSearch();
    ASSERT_TRUE(collected.waiter.WaitFor([&] { return collected.reports.size() == 2; },
                                         std::chrono::seconds(10)));
    // Reads under the waiter's lock; the returned 0 only satisfies Read's result. The thread check
    // shows the callback ran on the worker, not on the test thread.
    collected.waiter.Read([&] {
        EXPECT_EQ(collected.reports[0].text, "10.10.1.1 #0");
        EXPECT_EQ(collected.reports[1].text, "10.10.2.1 #0");
        EXPECT_NE(collected.reports[0].thread, std::this_thread::get_id());
        return 0;
    });
}

}  // namespace
