#include "Kestrine/platform/SocketStartup.h"

#include <pthread.h>
#include <signal.h>

namespace kestrine::platform {

int SocketStartup::Start() { return 0; }

void SocketStartup::BlockSigpipeOnThisThread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace kestrine::platform
