#include "Kestrine/runtime/XLog.h"

#include <glog/logging.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

std::atomic<XLogLevel> XLog::log_level_{XLOG_INFO};

XLog::~XLog() { google::ShutdownGoogleLogging(); }

void XLog::Init(const char* program_name) { Init(program_name, "./log/"); }

void XLog::Init(const char* program_name, const char* directory) {
    google::InitGoogleLogging(program_name);
    google::SetLogDestination(google::GLOG_INFO, directory != nullptr ? directory : "./log/");
    // Every record already lands in the INFO file; without this glog would also write a file per
    // higher severity into the temporary directory.
    google::SetLogDestination(google::GLOG_WARNING, "");
    google::SetLogDestination(google::GLOG_ERROR, "");
    google::SetLogDestination(google::GLOG_FATAL, "");
    google::SetStderrLogging(google::GLOG_INFO);
    google::SetLogFilenameExtension(".log");
    FLAGS_logtostderr = false;
    FLAGS_alsologtostderr = false;
    FLAGS_colorlogtostderr = true;
    FLAGS_logbuflevel = 2;
    FLAGS_logbufsecs = 0;
    FLAGS_max_log_size = 10;
    FLAGS_stop_logging_if_full_disk = false;
    FLAGS_log_prefix = true;
}

void XLog::set_log_level(XLogLevel level) { log_level_.store(level, std::memory_order_relaxed); }

namespace {

constexpr size_t kInitialCapacity = 16384;
// Room kept behind the text for the line feed and the terminating zero.
constexpr size_t kSpare = 3;
constexpr size_t kMaxCapacity = size_t{1} << 24;

const char* baseName(const char* file) {
    if (file == nullptr) return "";
    const char* slash = std::strrchr(file, '\\');
    return slash != nullptr ? slash + 1 : file;
}

}  // namespace

void XLog::log(XLogLevel level, const char* file, int line, const char* format, ...) {
    if (static_cast<int>(level) < static_cast<int>(log_level_.load(std::memory_order_relaxed))) {
        return;
    }
    if (format == nullptr) return;

    size_t capacity = kInitialCapacity;
    std::unique_ptr<char[]> text;
    int length = 0;
    // Bounded: each round either fits or grows the buffer to the exact size the text needs.
    for (int round = 0; round < 64; ++round) {
        text.reset(new (std::nothrow) char[capacity]);
        if (!text) return;
        const size_t limit = capacity - kSpare;
        va_list args;
        va_start(args, format);
        length = std::vsnprintf(text.get(), limit, format, args);
        va_end(args);
        if (length < 0) {
            // A formatting failure: retry with more room, but not without end.
            if (capacity >= kMaxCapacity) return;
            capacity *= 2;
            continue;
        }
        // vsnprintf keeps one byte of the limit for its zero: a text of exactly `limit`
        // characters did not fit either.
        if (static_cast<size_t>(length) >= limit) {
            capacity = static_cast<size_t>(length) + kSpare + 1;
            continue;
        }
        break;
    }
    if (length < 0 || static_cast<size_t>(length) >= capacity - kSpare) return;
    text[length] = '\n';
    text[length + 1] = '\0';

    switch (level) {
        case XLOG_DEBUG:
            LOG(INFO) << "[DEBUG]   " << baseName(file) << ":" << line << "--" << text.get();
            break;
        case XLOG_INFO:
            LOG(INFO) << "[INFO]    "
                      << "--" << text.get();
            break;
        case XLOG_WARNING:
            LOG(WARNING) << "[WARNING] "
                         << "--" << text.get();
            break;
        case XLOG_ERROR:
            LOG(ERROR) << "[ERROR]   "
                       << "--" << text.get();
            break;
        case XLOG_FATAL:
            LOG(FATAL) << "[FATAL]  "
                       << "--" << text.get();
            break;
        default:
            break;
    }
}
