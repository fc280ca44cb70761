/*
 * Creates and removes a named Linux network namespace with the ip tool, runs commands inside it
 * through ip netns exec, and moves the calling thread in and out with setns. The constructor first
 * deletes any leftover namespace of the same name, so a rerun with a reused process id starts
 * empty. Enter saves the thread's starting namespace in original_ and Leave returns to it. The
 * destructor calls Leave before deleting the namespace.
 */
#include "support/NetNamespace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace kestrine::test {

int RunCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

NetNamespace::NetNamespace(const std::string& name_hint)
    : name_("kst-" + name_hint + "-" + std::to_string(getpid())) {
    RunCommand("ip netns del " + name_ + " 2>/dev/null");
    ok_ = RunCommand("ip netns add " + name_) == 0 && Ip("link set lo up");
    EXPECT_TRUE(ok_) << "cannot create network namespace " << name_;
}

NetNamespace::~NetNamespace() {
    Leave();
    RunCommand("ip netns del " + name_ + " 2>/dev/null");
}

bool NetNamespace::Ip(const std::string& args) { return Run("ip " + args); }

bool NetNamespace::Run(const std::string& command) {
    const std::string full = "ip netns exec " + name_ + " " + command;
    const bool done = RunCommand(full + " >/dev/null") == 0;
    EXPECT_TRUE(done) << full;
    return done;
}

bool NetNamespace::Veth(const std::string& here, const std::string& address, NetNamespace& other,
                        const std::string& there, const std::string& other_address) {
    return Ip("link add " + here + " type veth peer name " + there + " netns " + other.name()) &&
           Ip("addr add " + address + " dev " + here) && Ip("link set " + here + " up") &&
           other.Ip("addr add " + other_address + " dev " + there) &&
           other.Ip("link set " + there + " up");
}

void NetNamespace::Enter() {
    // Only the first Enter saves the starting namespace, so repeated Enters still lead back to
    // where the thread began.
    if (original_ < 0) original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(target, 0) << name_;
    ASSERT_EQ(setns(target, CLONE_NEWNET), 0) << name_;
    close(target);
}

void NetNamespace::Leave() {
    if (original_ < 0) return;
    setns(original_, CLONE_NEWNET);
    close(original_);
    original_ = -1;
}

}  // namespace kestrine::test
