/*
 * Start does nothing and returns 0. StartOnce runs it through a function-local static, which C++
 * initializes once even when several threads call it first.
 */
#include "Kestrine/platform/SocketStartup.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>

namespace kestrine::platform {

int SocketStartup::Start() { return 0; }

void SocketStartup::StartOnce() {
    static const bool started = [] {
        const int result = Start();
        if (result != 0) std::printf("WSAStartup version: %d\n", result);
        return true;
    }();
    (void)started;
}

void SocketStartup::BlockSigpipeOnThisThread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    // Only the calling thread's mask changes, and threads it creates afterwards inherit that mask.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace kestrine::platform
