/*
 * Shared machinery for every upgrade: state names, the start and stop handshake with the thread
 * pool, firmware file checks, progress, and one-shot pauses on the task's libevent loop.
 * StartUpgrade sets queued_ before dispatching. Init, or finishInit/runInsideInit in the USB
 * procedures, clears it and notifies, and endUpgrade waits for that before closing, so destructors
 * never race the worker. Loop-side state (next_step_, pause_event_, pause_fn_) is reached from
 * other threads only through RunOnLoop, while status, progress and the stop flag are atomics.
 */
#include "Kestrine/upgrade/XUpgrade.h"

#include <event2/event.h>

#include <cmath>
#include <limits>

#include "Kestrine/runtime/LoopDispatch.h"
#include "Kestrine/runtime/XLog.h"
#include "Kestrine/runtime/XThreadPool.h"
#include "Kestrine/platform/RegularFile.h"

// default covers numbers without an enumerator, such as -9 or -13.
const char* UpdateStateName(int state) {
    switch (state) {
        case UPDATE_SUCCESS:
            return "UPDATE_SUCCESS";
        case UPDATE_FAILED:
            return "UPDATE_FAILED";
        case UPDATE_STOPPED:
            return "UPDATE_STOPPED";
        case UPDATE_TYPE_MISMATCH:
            return "UPDATE_TYPE_MISMATCH";
        case UPDATE_REFUSED:
            return "UPDATE_REFUSED";
        case UPDATE_FORMAT_ERROR:
            return "UPDATE_FORMAT_ERROR";
        case UPDATE_FILE_OPEN_FAILED:
            return "UPDATE_FILE_OPEN_FAILED";
        case UPDATE_DEVICE_ERROR:
            return "UPDATE_DEVICE_ERROR";
        case UPDATE_DEVICE_OPEN_FAILED:
            return "UPDATE_DEVICE_OPEN_FAILED";
        case UPDATE_FILE_TOO_SMALL:
            return "UPDATE_FILE_TOO_SMALL";
        case UPDATE_FIRMWARE_TYPE_ERROR:
            return "UPDATE_FIRMWARE_TYPE_ERROR";
        case UPDATE_CONNECTION_ERROR:
            return "UPDATE_CONNECTION_ERROR";
        case UPDATE_AUTH_FAILED:
            return "UPDATE_AUTH_FAILED";
        case UPDATE_LOGIN_ERROR_1:
            return "UPDATE_LOGIN_ERROR_1";
        case UPDATE_LOGIN_ERROR_2:
            return "UPDATE_LOGIN_ERROR_2";
        case UPDATE_LOGIN_ERROR_3:
            return "UPDATE_LOGIN_ERROR_3";
        case UPDATE_NO_FIRMWARE_PATH:
            return "UPDATE_NO_FIRMWARE_PATH";
        case UPDATE_TIMEOUT:
            return "UPDATE_TIMEOUT";
        case UPDATE_DEVICE_REJECTED:
            return "UPDATE_DEVICE_REJECTED";
        case UPDATE_INTERNAL_ERROR:
            return "UPDATE_INTERNAL_ERROR";
        case UPDATE_PENDING:
            return "UPDATE_PENDING";
        default:
            return "UPDATE_UNKNOWN";
    }
}

XUpgrade::XUpgrade() = default;

// The event is freed on the loop thread that created and arms it.
XUpgrade::~XUpgrade() {
    endUpgrade();
    if (pause_event_ != nullptr) {
        kestrine::RunOnLoop(base_, [this] {
            event_free(pause_event_);
            pause_event_ = nullptr;
        });
    }
}

void XUpgrade::set_stop_upgrade(bool /*stop*/) { stop_upgrade_.store(true); }

// queued_ is set before Dispatch, so a worker that runs Init immediately still finds it set and
// clears it. A refused dispatch clears it here, so that endUpgrade does not wait forever.
void XUpgrade::StartUpgrade() {
    XThreadPool* pool = XThreadPool::Get();
    if (pool == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(start_mutex_);
        queued_ = true;
    }
    if (!pool->Dispatch(this)) {
        std::lock_guard<std::mutex> lock(start_mutex_);
        queued_ = false;
    }
}

// The flag is raised first, so an Init that has not run yet does not connect. next_step_ and the
// pause are reached on the loop, and the status is set last.
void XUpgrade::StopUpgrade() {
    stop_upgrade_.store(true);
    kestrine::RunOnLoop(base_, [this] {
        next_step_ = -1;
        cancelPause();
    });
    Close();
    upgrade_status_.store(UPDATE_STOPPED);
}

void XUpgrade::endUpgrade() {
    {
        // The worker calls Init on a task it holds whatever happens to the task meanwhile.
        std::unique_lock<std::mutex> lock(start_mutex_);
        started_.wait(lock, [this] { return !queued_; });
    }
    Close();
    kestrine::RunOnLoop(base_, [this] { cancelPause(); });
}

// Always calls finishInit, whether or not the connection starts.
bool XUpgrade::Init() {
    // A stop that arrived before the worker started the task.
    const bool started = !stop_upgrade_.load() && XComTask::Init();
    finishInit();
    return started;
}

void XUpgrade::finishInit() {
    // Notified under the lock: the host may destroy the task as soon as it sees the change.
    std::lock_guard<std::mutex> lock(start_mutex_);
    queued_ = false;
    started_.notify_all();
}

// finishInit comes after procedure returns, so endUpgrade cannot return while the procedure still
// touches members.
bool XUpgrade::runInsideInit(const std::function<bool()>& procedure) {
    bool result = false;
    if (stop_upgrade_.load()) {
        upgrade_status_.store(UPDATE_STOPPED);
    } else {
        result = procedure();
    }
    finishInit();
    return result;
}

void XUpgrade::TimeoutCallback() { upgrade_status_.store(UPDATE_TIMEOUT); }

void XUpgrade::ErrorCallback() {
    upgrade_status_.store(UPDATE_CONNECTION_ERROR);
    endConnection();
}

// Only a still-pending status becomes UPDATE_FAILED. A verdict already reached, or a disconnect
// after upgrade_finished_ is set, is kept.
void XUpgrade::DisconnectCallback() {
    if (upgrade_finished_ == 0 && upgrade_status_.load() == UPDATE_PENDING)
        upgrade_status_.store(UPDATE_FAILED);
    endConnection();
}

void XUpgrade::endConnection() {
    // Nothing more goes out on a connection that has ended: a piece still queued or a pause
    // still pending would only hit the reset and turn the verdict into a connection error.
    next_step_ = -1;
    cancelPause();
    Close();
}

bool XUpgrade::checkFirmware(std::ifstream& file, UpdateState* failure) {
    if (firmware_path_.empty()) {
        *failure = UPDATE_NO_FIRMWARE_PATH;
        return false;
    }
    const kestrine::platform::RegularFileOpen opened =
        kestrine::platform::OpenRegularFile(firmware_path_, file, std::ios::ate);
    if (opened != kestrine::platform::RegularFileOpen::Opened) {
        if (opened == kestrine::platform::RegularFileOpen::NotRegular) {
            XLog::log(XLOG_ERROR, __FILE__, __LINE__, "%s is not a regular file.",
                      firmware_path_.c_str());
        }
        *failure = UPDATE_FILE_OPEN_FAILED;
        return false;
    }
    const std::streamoff size = file.tellg();
    if (size < 0) {
        *failure = UPDATE_FILE_OPEN_FAILED;
        return false;
    }
    if (size < 5) {
        *failure = UPDATE_FILE_TOO_SMALL;
        return false;
    }
    // firmware_size_ and sent_size_ are int32_t, so larger sizes cannot be held.
    if (size > std::numeric_limits<int32_t>::max()) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "%s is too large for a firmware.",
                  firmware_path_.c_str());
        *failure = UPDATE_FORMAT_ERROR;
        return false;
    }
    firmware_size_ = static_cast<int32_t>(size);
    return true;
}

bool XUpgrade::openFirmware(std::ifstream& file) {
    UpdateState failure = UPDATE_PENDING;
    if (checkFirmware(file, &failure)) return true;
    upgrade_status_.store(failure);
    return false;
}

void XUpgrade::outOfStep(const char* family, const char* what) {
    XLog::log(XLOG_ERROR, __FILE__, __LINE__, "%s device %s sent %s out of step.", family,
              server_ip_.c_str(), what);
    next_step_ = -1;
    upgrade_status_.store(UPDATE_FAILED);
}

// The quotient is computed in float, scaled by 100 and truncated: 3 of 7 gives 42.857, which
// becomes 42. Zero or negative inputs give 0, and a percentage at or beyond INT_MAX gives 100.
int XUpgrade::Progress(int64_t sent, int64_t total) {
    if (total <= 0 || sent <= 0) return 0;
    const double percent =
        static_cast<double>(static_cast<float>(sent) / static_cast<float>(total)) * 100.0;
    if (!(percent < 2147483647.0)) return 100;
    return static_cast<int>(percent);
}

void XUpgrade::updateProgress() { download_progress_.store(Progress(sent_size_, firmware_size_)); }

// Any earlier pause is dropped first. Under 1 ms after scaling, or without a loop, fn runs inline
// before pause returns. For example, ms 2500 at scale 1 becomes 2500000 µs, so tv_sec is 2 and
// tv_usec is 500000. The timer-only event (fd -1) is created once and reused.
void XUpgrade::pause(int ms, std::function<void()> fn) {
    cancelPause();
    const double scaled = ms * pause_scale_;
    if (!(scaled >= 1.0) || base_ == nullptr) {
        // Below a millisecond a timer costs more than it waits.
        if (fn) fn();
        return;
    }
    if (pause_event_ == nullptr) {
        pause_event_ = event_new(base_, -1, 0, &XUpgrade::pauseCallback, this);
        if (pause_event_ == nullptr) {
            if (fn) fn();
            return;
        }
    }
    pause_fn_ = std::move(fn);
    const auto micros = static_cast<int64_t>(std::llround(scaled * 1000.0));
    timeval delay{};
    delay.tv_sec = static_cast<time_t>(micros / 1000000);
    delay.tv_usec = static_cast<suseconds_t>(micros % 1000000);
    event_add(pause_event_, &delay);
}

// pause_fn_ is cleared too, so a timer already fired but not yet dispatched finds nothing to run.
void XUpgrade::cancelPause() {
    if (pause_event_ != nullptr) event_del(pause_event_);
    pause_fn_ = nullptr;
}

void XUpgrade::pauseCallback(int /*sock*/, short /*what*/, void* arg) {
    auto* self = static_cast<XUpgrade*>(arg);
    // fn is moved out before the call, so fn may start a new pause without destroying itself while
    // it runs.
    std::function<void()> fn = std::move(self->pause_fn_);
    self->pause_fn_ = nullptr;
    if (fn) fn();
}
