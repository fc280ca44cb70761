// A host built against the installed package only: the headers, the CMake package and the
// shared library must be enough.
#include <Kestrine/Version.h>
#include <Kestrine/discovery/XRV1109ParaParse.h>
#include <Kestrine/runtime/XComTask.h>
#include <Kestrine/runtime/XLog.h>
#include <Kestrine/runtime/XThreadPool.h>
#include <Kestrine/runtime/XTools.h>

#include <cstdio>

class Hello : public XComTask {
public:
    void ConnectedCallback() override { WriteCallback("hello", 5); }
};

int main() {
    XLog::set_log_level(XLOG_ERROR);
    XThreadPool::Get()->Init(1);
    Hello hello;
    // A public header that brings in jsoncpp's: the package must hand its include path on.
    XRV1109ParaParse answer;
    const bool parsed =
        answer.Parse(R"({"Content": {"NetIP": "static"}})") && answer.GetDHCP() == 0;
    std::printf(
        "kestrine %s %s\n", KESTRINE_VERSION,
        ignoreCaseCompare("ABC", "abc") && hello.is_connecting() && parsed ? "ok" : "broken");
    return 0;
}
