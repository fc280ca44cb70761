/*
 * Runs the broadcast settings task for the Vuzo268 camera against a simulated camera in a separate
 * network namespace, joined to the test's namespace by a veth pair. Each conversation starts the
 * camera inside its namespace and starts a self-deleting task from the host namespace. It then
 * waits for the task's destructor to flag the shared Outcome and compares the reports with what
 * the camera received and stored. Records with invalid fields are checked without the network:
 * they leave nothing to send and a refusal that names the field.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "Kestrine/runtime/XThreadPool.h"
#include "Kestrine/settings/XVuzo268InfoModify.h"
#include "Vuzo268SettingsDevice.h"
#include "support/NetNamespace.h"
#include "support/Waiter.h"

using kestrine::devsim::DeviceFault;
using kestrine::devsim::Vuzo268SettingsDevice;
using kestrine::test::NetNamespace;
using kestrine::test::Waiter;
using Bytes = std::vector<uint8_t>;

namespace {

// Written on the pool's worker through waiter, and read by the test thread only after waiting on
// it.
struct Outcome {
    Waiter waiter;
    bool deleted = false;
    std::vector<std::pair<int, int>> reports;  // option, result
};

// Records the option together with the result field of the response, which rsp points to.
void onResult(int option, const char* rsp, void* user) {
    auto* outcome = static_cast<Outcome*>(user);
    const auto* msg = reinterpret_cast<const ts_ModifyRspMsg*>(rsp);
    outcome->waiter.Update([&] { outcome->reports.emplace_back(option, msg->result); });
}

// Setting the callback in the constructor makes every task built here report into its Outcome. The
// destructor is how the test learns that the self-deleting task is gone.
class ObservedVuzo268 : public XVuzo268InfoModify {
public:
    explicit ObservedVuzo268(Outcome* outcome) : outcome_(outcome) { set_cb(onResult, outcome); }
    // Sets deleted under the waiter, which wakes Converse's WaitFor.
    ~ObservedVuzo268() override {
        outcome_->waiter.Update([this] { outcome_->deleted = true; });
    }
    int send_len() const { return send_len_; }

private:
    Outcome* outcome_;
};

ts_NetworkInfo cameraInfo() {
    ts_NetworkInfo info{};
    std::strcpy(info.cur_ip, "10.7.1.2");
    std::strcpy(info.ip, "10.0.0.5");
    std::strcpy(info.netmask, "255.255.255.0");
    std::strcpy(info.gateway, "10.0.0.1");
    std::strcpy(info.cur_mac, "00-11-22-33-44-55");
    std::strcpy(info.mac, "AA-BB-CC-DD-EE-01");
    return info;
}

// The host namespace has adapter u1 (10.7.1.1/24, default route through it); the camera
// listens on the other end, d1, in a namespace of its own. Broadcasts stay on that link. The
// pool's worker starts inside the host namespace, once per process, so the namespaces serve the
// whole suite.
class XVuzo268InfoModifyTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        host_ns = new NetNamespace("v268-host");
        device_ns = new NetNamespace("v268-dev");
        ASSERT_TRUE(host_ns->Veth("u1", "10.7.1.1/24", *device_ns, "d1", "10.7.1.2/24"));
        // The host namespace's only link, u1, carries its default route.
        ASSERT_TRUE(host_ns->Ip("route add default via 10.7.1.254 dev u1"));
        host_ns->Enter();
        XThreadPool::Get()->Init(1);
        host_ns->Leave();
    }
    static void TearDownTestSuite() {
        delete device_ns;
        delete host_ns;
    }
    // The test thread is in the host namespace for every test, so the tasks it starts use u1.
    void SetUp() override { host.Enter(); }
    void TearDown() override { host.Leave(); }

    struct Run {
        std::vector<std::pair<int, int>> reports;
        std::vector<Vuzo268SettingsDevice::Received> received;
        Vuzo268SettingsDevice::Settings settings;
    };
    // Runs one task against a camera until it ended by its read time-out.
    Run Converse(DeviceFault fault, ts_NetworkInfo info, ModifyOption option, int local_port) {
        // interface names d1, the device's end of the veth pair.
        Vuzo268SettingsDevice::Options options;
        options.interface = "d1";
        options.fault = fault;
        Vuzo268SettingsDevice camera(options);
        // The camera's sockets are created inside the device namespace, and the thread returns to
        // the host namespace before the task starts.
        device.Enter();
        std::string error;
        const bool started = camera.Start(&error);
        device.Leave();
        host.Enter();
        EXPECT_TRUE(started) << error;

        Outcome outcome;
        auto* task = new ObservedVuzo268(&outcome);
        task->set_server_port(local_port);
        task->set_broadcast(true);
        task->set_modify_info(&info, option);
        EXPECT_TRUE(task->Start());
        // Deletion, not a report, ends the wait, so any answers arriving after the first still
        // have the time-out's length to produce more reports.
        EXPECT_TRUE(
            outcome.waiter.WaitFor([&] { return outcome.deleted; }, std::chrono::seconds(15)));
        camera.Stop();
        // received and settings are read after Stop, so they hold everything the camera got during
        // the run.
        return Run{outcome.reports, camera.received(), camera.settings()};
    }

    static NetNamespace* host_ns;
    static NetNamespace* device_ns;
    NetNamespace& host = *host_ns;
    NetNamespace& device = *device_ns;
};

NetNamespace* XVuzo268InfoModifyTest::host_ns = nullptr;
NetNamespace* XVuzo268InfoModifyTest::device_ns = nullptr;

TEST_F(XVuzo268InfoModifyTest, CameraTakesTheBroadcastAndAnswers) {
    struct Case {
        const char* what;
        ModifyOption option;
        int variant_flag;
        uint16_t port;
    };
    // The option and variant_flag choose the destination port: 9985 for both plain cases and 9983
    // when variant_flag is set.
    for (const Case& c : {Case{"ip", MODIFY_IP, 0, 9985}, Case{"ip, variant", MODIFY_IP, 1, 9983},
                          Case{"mac", MODIFY_MAC, 0, 9985}}) {
        SCOPED_TRACE(c.what);
        ts_NetworkInfo info = cameraInfo();
        info.variant_flag = c.variant_flag;
        const Run run = Converse(DeviceFault::None, info, c.option, 5700);
        ASSERT_EQ(run.received.size(), 1u);
        EXPECT_EQ(run.received[0].port, c.port);
        EXPECT_EQ(run.received[0].from, "10.7.1.1");
        // Every broadcast here is 80 bytes long.
        EXPECT_EQ(run.received[0].bytes.size(), 80u);
        // Exactly one report with result 1, under the option requested.
        EXPECT_EQ(run.reports, (std::vector<std::pair<int, int>>{{c.option, 1}}));
        if (c.option == MODIFY_IP) {
            EXPECT_EQ(Bytes(run.settings.ip, run.settings.ip + 4), (Bytes{10, 0, 0, 5}));
            // variant_flag also shows in the request bytes, at offset 22.
            EXPECT_EQ(run.received[0].bytes[22], c.variant_flag != 0 ? 0xA5 : 0x00);
        } else {
            EXPECT_EQ(Bytes(run.settings.mac, run.settings.mac + 6),
                      (Bytes{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01}));
        }
    }
}

TEST_F(XVuzo268InfoModifyTest, AnswersThatSayLittleOrNothing) {
    struct Case {
        const char* what;
        DeviceFault fault;
        const char* cur_mac;
        std::vector<std::pair<int, int>> reports;
    };
    // Only a refusing status and a flood lead to a report, and a flood is reported once. An answer
    // too short to hold a status, no answer, or a request naming another camera's current MAC
    // yields no report.
    const Case cases[] = {
        {"refusing status", DeviceFault::WrongStatus, "00-11-22-33-44-55", {{MODIFY_IP, 0}}},
        {"answer too short for a status", DeviceFault::Garbage, "00-11-22-33-44-55", {}},
        {"silent camera", DeviceFault::Silence, "00-11-22-33-44-55", {}},
        {"another camera's MAC", DeviceFault::None, "00-11-22-33-44-66", {}},
        {"the answer many times over, in both kinds",
         DeviceFault::Flood,
         "00-11-22-33-44-55",
         {{MODIFY_IP, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ts_NetworkInfo info = cameraInfo();
        std::strcpy(info.cur_mac, c.cur_mac);
        const Run run = Converse(c.fault, info, MODIFY_IP, 5701);
        // The camera receives the broadcast in every case; the cases differ only in how it
        // answers.
        EXPECT_EQ(run.received.size(), 1u);
        EXPECT_EQ(run.reports, c.reports);
    }
}

TEST_F(XVuzo268InfoModifyTest, InvalidRecordsSendNothing) {
    struct Case {
        const char* what;
        ModifyOption option;
        void (*spoil)(ts_NetworkInfo&);
        const char* refusal;  // its start, naming the field
    };
    // A MAC change still needs a valid new ip, MACs must be upper-case, and every address part
    // must be at most 255.
    const Case cases[] = {
        {"mac change without new ip", MODIFY_MAC, [](ts_NetworkInfo& i) { i.ip[0] = 0; },
         "ip \"\" is not an IPv4 address"},
        {"lower-case present mac", MODIFY_IP,
         [](ts_NetworkInfo& i) { std::strcpy(i.cur_mac, "00-11-22-33-44-5a"); },
         "cur_mac \"00-11-22-33-44-5a\""},
        {"lower-case new mac", MODIFY_MAC,
         [](ts_NetworkInfo& i) { std::strcpy(i.mac, "aa-bb-cc-dd-ee-01"); },
         "mac \"aa-bb-cc-dd-ee-01\""},
        {"address out of range", MODIFY_IP,
         [](ts_NetworkInfo& i) { std::strcpy(i.gateway, "192.168.1.256"); },
         "gateway \"192.168.1.256\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome outcome;
        ObservedVuzo268 task(&outcome);
        ts_NetworkInfo info = cameraInfo();
        c.spoil(info);
        task.set_modify_info(&info, c.option);
        EXPECT_EQ(task.send_len(), 0);
        // rfind from position 0 returns 0 only when refusal begins with c.refusal, which makes it
        // a prefix test.
        EXPECT_EQ(task.refusal().rfind(c.refusal, 0), 0u) << task.refusal();
    }
    // Started anyway, it sends nothing and ends at the read time-out.
    ts_NetworkInfo info = cameraInfo();
    // An empty ip makes the MAC change invalid, as in the first case above.
    info.ip[0] = 0;
    const Run run = Converse(DeviceFault::None, info, MODIFY_MAC, 5702);
    EXPECT_TRUE(run.received.empty());
    EXPECT_TRUE(run.reports.empty());
}

}  // namespace
