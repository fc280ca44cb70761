#pragma once

#include "Kestrine/KestrineApi.h"

// A camera command defined by the host; the queue of XCameraSettings runs Execute on its thread.
class KESTRINE_API XICameraCommand {
public:
    virtual void Execute() = 0;
    virtual ~XICameraCommand();
};
