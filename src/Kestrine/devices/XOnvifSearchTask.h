#pragma once

#include "Kestrine/KestrineApi.h"
#include "Kestrine/runtime/XTask.h"

// Finds ONVIF cameras on the local networks: for every physical adapter it asks Palisade, the
// ONVIF client library, to detect the cameras on that adapter's network, and hands each answer
// text to the host's callback. The search runs on a worker of the pool and calls the callback
// there.
class KESTRINE_API XOnvifSearchTask : public XTask {
public:
    // The answer text, its length counting the terminating zero, and the host's pointer.
    using SearchCallback = void (*)(const char* data, int length, void* user);

    static XOnvifSearchTask* Get();

    XOnvifSearchTask(const XOnvifSearchTask&) = default;
    XOnvifSearchTask(XOnvifSearchTask&&) = default;
    XOnvifSearchTask& operator=(const XOnvifSearchTask&) = default;
    XOnvifSearchTask& operator=(XOnvifSearchTask&&) = default;
    ~XOnvifSearchTask() override = default;

    // Read without a lock by the worker: set them before StarSearch.
    void set_cb(SearchCallback cb, void* arg);
    // Hands the search to the pool and returns at once.
    void StarSearch();
    // The search itself, one detection per adapter; always true.
    bool Init() override;

private:
    XOnvifSearchTask() = default;

    SearchCallback cb_ = nullptr;
    void* cbarg_ = nullptr;
};
