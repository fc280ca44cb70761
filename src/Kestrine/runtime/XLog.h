#pragma once

#include <atomic>

#include "Kestrine/KestrineApi.h"

enum XLogLevel {
    XLOG_DEBUG = 0,
    XLOG_INFO = 1,
    XLOG_WARNING = 2,
    XLOG_ERROR = 3,
    XLOG_FATAL = 4,
};

// The library's logging facade over glog. The host calls Init once at start-up, may change the
// threshold at any time and shuts glog down by destroying an XLog object.
class KESTRINE_API XLog {
public:
    ~XLog();
    XLog& operator=(const XLog&) { return *this; }

    // Sets glog up: log files in "./log/" with the extension ".log", a copy of every record on
    // standard error. The directory is not created here.
    static void Init(const char* program_name);
    // The same with the log files under `directory` (a path ending in '/'), for hosts that must
    // not depend on their working directory. The directory is not created here.
    static void Init(const char* program_name, const char* directory);

    // Writes one record when level is not below the threshold. file and line name the call
    // site; only debug records carry them in their text.
    static void log(XLogLevel level, const char* file, int line, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

    static void set_log_level(XLogLevel level);

    // The threshold; XLOG_INFO until the host changes it. Atomic only so that a change from one
    // thread while others log is well defined; no ordering is implied.
    static std::atomic<XLogLevel> log_level_;
};

// Convenience for hosts: logs with the caller's file and line.
#define XLOG(level, ...) XLog::log((level), __FILE__, __LINE__, __VA_ARGS__)
