#pragma once

namespace kestrine::platform {

// What stands in for the socket library start-up of other systems. Linux needs no start-up, but
// a write to a peer that has closed raises SIGPIPE, whose default action ends the process; a
// device that hangs up must never kill the host.
class SocketStartup {
public:
    // The start-up call of the socket library; 0 on success, as the callers expect.
    static int Start();
    // Start, once per process whoever asks first (the searches and the UDP client share it).
    static void StartOnce();

    // Blocks SIGPIPE on the calling thread. Every worker thread calls it before it runs its
    // loop, so writes from the loop fail with EPIPE instead of raising the signal.
    static void BlockSigpipeOnThisThread();
};

}  // namespace kestrine::platform
