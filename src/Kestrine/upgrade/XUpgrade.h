#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

#include "Kestrine/KestrineApi.h"
#include "Kestrine/runtime/XComTask.h"

struct event;

// The outcome of an upgrade. The numbers are part of the interface: hosts compare against them.
enum UpdateState : int {
    UPDATE_SUCCESS = 0,
    UPDATE_FAILED = -1,
    UPDATE_STOPPED = -2,
    UPDATE_TYPE_MISMATCH = -3,
    UPDATE_REFUSED = -4,
    UPDATE_FORMAT_ERROR = -5,
    UPDATE_FILE_OPEN_FAILED = -6,
    UPDATE_DEVICE_ERROR = -7,
    UPDATE_DEVICE_OPEN_FAILED = -8,
    UPDATE_FILE_TOO_SMALL = -10,
    UPDATE_FIRMWARE_TYPE_ERROR = -11,
    UPDATE_CONNECTION_ERROR = -12,
    UPDATE_AUTH_FAILED = -14,
    UPDATE_LOGIN_ERROR_1 = -17,
    UPDATE_LOGIN_ERROR_2 = -18,
    UPDATE_LOGIN_ERROR_3 = -19,
    UPDATE_NO_FIRMWARE_PATH = -20,
    UPDATE_TIMEOUT = -21,
    UPDATE_DEVICE_REJECTED = -22,
    UPDATE_INTERNAL_ERROR = -23,
    UPDATE_PENDING = -999,
};

// The enumerator's name ("UPDATE_SUCCESS"), or "UPDATE_UNKNOWN" for a number that is not one.
KESTRINE_API const char* UpdateStateName(int state);

// The base of every firmware upgrade: one object runs one upgrade as a task of the pool.
//
// The host sets the device address, the credentials its family needs and the firmware path,
// calls StartUpgrade and polls upgrade_status() until it leaves UPDATE_PENDING; the first other
// value is the result. download_progress() gives the percentage handed to the device. Status,
// progress and the stop flag may be read from any thread while the worker writes them.
// StopUpgrade may be called from the host's thread at any time; the object may be destroyed
// once the upgrade has ended or been stopped.
//
// The network procedures pause between some steps because devices expect it. The pauses are
// timers on the worker's loop, never sleeps, so the other tasks of the worker go on meanwhile;
// set_pause_scale shortens or removes them.
class KESTRINE_API XUpgrade : public XComTask {
public:
    ~XUpgrade() override;

    void set_firmware_path(const char* path) { firmware_path_ = path != nullptr ? path : ""; }
    std::string firmware_path() const { return firmware_path_; }
    void set_protocol_version(int version) { protocol_version_ = version; }
    int protocol_version() const { return protocol_version_; }
    void set_download_progress(int progress) { download_progress_.store(progress); }
    int download_progress() const { return download_progress_.load(); }
    void set_upgrade_status(UpdateState status) { upgrade_status_.store(status); }
    UpdateState upgrade_status() const { return upgrade_status_.load(); }
    // Raises the stop flag whatever the argument.
    void set_stop_upgrade(bool stop);
    bool stop_upgrade() const { return stop_upgrade_.load(); }

    // Multiplies every pause of the procedure: 1 (the default) keeps the lengths the devices are
    // used to, 0 removes the pauses. Negative values count as 0. Set it before StartUpgrade.
    void set_pause_scale(double scale) { pause_scale_ = scale > 0 ? scale : 0; }
    double pause_scale() const { return pause_scale_; }

    // Hands the task to the pool and returns at once. Without workers in the pool nothing
    // happens and the status stays UPDATE_PENDING.
    void StartUpgrade();
    // Ends the connection and any pause, and sets UPDATE_STOPPED. Safe from any thread.
    virtual void StopUpgrade();

    // Does not connect once the upgrade has been stopped.
    bool Init() override;

protected:
    XUpgrade();

    void TimeoutCallback() override;
    // The status, then the task closes its side. Loop thread only, as every callback.
    void ErrorCallback() override;
    void DisconnectCallback() override;

    // The checks every firmware file passes, in this order: a path (UPDATE_NO_FIRMWARE_PATH), a
    // regular file that opens (UPDATE_FILE_OPEN_FAILED; a FIFO or device is never waited on),
    // at least 5 bytes (UPDATE_FILE_TOO_SMALL); a file beyond 2 GiB cannot be described to the
    // devices (UPDATE_FORMAT_ERROR). Opens `file` in binary mode, leaves it at its end and sets
    // firmware_size_. On failure sets the status and returns false.
    bool openFirmware(std::ifstream& file);
    // The same checks, leaving the status alone: the failure goes to *failure.
    bool checkFirmware(std::ifstream& file, UpdateState* failure);

    // Ends the upgrade with UPDATE_FAILED on an answer to no request made: a device that skips
    // steps would report a firmware it never received. `what` names the answer in the log.
    void outOfStep(const char* family, const char* what);

    // download_progress_ from sent_size_ and firmware_size_.
    void updateProgress();
    // The percentage of sent in total: the quotient in single precision, truncated.
    static int Progress(int64_t sent, int64_t total);

    // Runs fn on the task's loop after `ms` milliseconds times the pause scale; at once when
    // that is 0. One pause at a time: a new one replaces the one pending. Loop thread only.
    void pause(int ms, std::function<void()> fn);
    // Drops the pending pause, if any. Loop thread only.
    void cancelPause();
    // Stops sending, drops the pending pause and closes the connection. Loop thread only.
    void endConnection();
    // Waits until a task handed to the pool has been started by its worker (the pool holds it
    // until then), then ends the connection and drops the pending pause; from any thread.
    // Derived destructors call it first, so that no start, callback or pause reaches their
    // members once they are gone.
    void endUpgrade();
    // For procedures that run whole inside their own Init (the USB ones): tells endUpgrade that
    // the worker is done with the task. Called last, after the last access to a member.
    void finishInit();
    // For the procedures that run whole inside Init, blocking the worker (the USB ones): runs
    // `procedure` unless the upgrade was stopped before the worker started it (UPDATE_STOPPED),
    // and lets endUpgrade return only once it is over, so that the object outlives it.
    bool runInsideInit(const std::function<bool()>& procedure);

    int32_t firmware_size_ = 0;
    int32_t sent_size_ = 0;
    int32_t next_step_ = 0;
    int32_t upgrade_finished_ = 0;
    std::string firmware_path_;
    int32_t protocol_version_ = 0;
    std::atomic<UpdateState> upgrade_status_{UPDATE_PENDING};
    std::atomic<int32_t> download_progress_{0};
    std::atomic<bool> stop_upgrade_{false};

private:
    virtual bool parseUpgradeFirmware() = 0;

    static void pauseCallback(int sock, short what, void* arg);

    double pause_scale_ = 1.0;
    event* pause_event_ = nullptr;
    std::function<void()> pause_fn_;

    // Whether the pool still holds the task: set by StartUpgrade, cleared once Init has run.
    std::mutex start_mutex_;
    std::condition_variable started_;
    bool queued_ = false;
};
