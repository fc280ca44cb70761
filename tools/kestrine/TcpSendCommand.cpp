#include "TcpSendCommand.h"

#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "Kestrine/runtime/XComTask.h"
#include "Kestrine/runtime/XTcp.h"
#include "Kestrine/runtime/XThreadPool.h"
#include "TerminalText.h"

namespace kestrine::tool {

namespace {

// Sends one text and collects the answer until as many bytes came back, the peer closed, the
// connection failed or the read time-out passed.
class SendTask : public XComTask {
public:
    SendTask(std::string text, int timeout_ms) : text_(std::move(text)), timeout_ms_(timeout_ms) {}

    bool Init() override {
        if (!XComTask::Init()) {
            finish("cannot start the connection");
            return false;
        }
        const Timeval read_timeout{timeout_ms_ / 1000, (timeout_ms_ % 1000) * 1000};
        set_timeouts(&read_timeout, nullptr);
        return true;
    }
    void ConnectedCallback() override {
        WriteCallback(text_.data(), static_cast<int>(text_.size()));
    }
    void ReadCallback(void* data, int count) override {
        std::lock_guard<std::mutex> lock(lock_);
        answer_.append(static_cast<const char*>(data), static_cast<size_t>(count));
        if (answer_.size() >= text_.size()) finishLocked("");
    }
    void TimeoutCallback() override { finish("no answer in time"); }
    void ErrorCallback() override { finish("connection failed"); }
    void DisconnectCallback() override { finish(""); }

    // Waits for the end of the exchange; false on the host's own time-out.
    bool Wait(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(lock_);
        return done_cv_.wait_for(lock, limit, [this] { return done_; });
    }
    std::string answer() {
        std::lock_guard<std::mutex> lock(lock_);
        return answer_;
    }
    std::string error() {
        std::lock_guard<std::mutex> lock(lock_);
        return error_;
    }

private:
    void finish(const std::string& error) {
        std::lock_guard<std::mutex> lock(lock_);
        finishLocked(error);
    }
    void finishLocked(const std::string& error) {
        if (done_) return;
        done_ = true;
        error_ = error;
        done_cv_.notify_all();
    }

    const std::string text_;
    const int timeout_ms_;
    std::mutex lock_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::string answer_;
    std::string error_;
};

}  // namespace

CLI::App* TcpSendCommand::Register(CLI::App& app) {
    CLI::App* sub =
        app.add_subcommand("tcp-send", "Send a text to a TCP peer and print its answer");
    sub->add_option("host", host_, "Host name or IPv4 address of the peer")->required();
    sub->add_option("port", port_, "TCP port of the peer")->required()->check(CLI::Range(1, 65535));
    sub->add_option("text", text_, "Text to send")->required();
    sub->add_option("-W,--timeout", timeout_ms_, "Milliseconds to wait for the answer")
        ->check(CLI::Range(1, 600000));
    sub->add_flag("--json", json_, "Print the answer as JSON (as it came, not escaped)");
    return sub;
}

int TcpSendCommand::Run(const GlobalOptions& options) {
    const std::string ip = GetIpByHost(host_);
    if (ip.empty()) {
        std::fprintf(stderr, "kestrine: unknown host %s\n", Printable(host_).c_str());
        return kExitUsage;
    }
    EnsurePool(options);
    SendTask task(text_, timeout_ms_);
    task.set_server_ip(ip);
    task.set_server_port(port_);
    if (!XThreadPool::Get()->Dispatch(&task)) {
        std::fprintf(stderr, "kestrine: cannot start the task\n");
        return kExitFailed;
    }
    const bool finished = task.Wait(std::chrono::milliseconds(timeout_ms_ + 1000));
    task.Close();
    if (!finished) {
        std::fprintf(stderr, "kestrine: %s:%u did not answer\n", host_.c_str(), port_);
        return kExitFailed;
    }
    const std::string error = task.error();
    if (!error.empty()) {
        std::fprintf(stderr, "kestrine: %s:%u: %s\n", host_.c_str(), port_, error.c_str());
        return kExitFailed;
    }
    if (json_) {
        Json::Value result;
        result["host"] = host_;
        result["ip"] = ip;
        result["port"] = port_;
        result["answer"] = task.answer();
        PrintJson(result);
    } else {
        // The peer's bytes, shown rather than obeyed by the terminal.
        std::fprintf(Out(), "%s\n", Printable(task.answer()).c_str());
    }
    return task.answer().empty() ? kExitFailed : kExitOk;
}

}  // namespace kestrine::tool
