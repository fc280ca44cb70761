/*
 * Implements the set subcommand. It checks the operation against the family's list, fills a
 * ts_NetworkInfo record from the options, builds the task for the family's protocol and starts it
 * on the pool. Callbacks on the worker thread copy each answer into a process-wide Exchange and
 * mark its end. Run waits for that end up to --timeout, prints the answers as text or JSON and
 * maps the outcome to an exit status. Values too long for their field, unsupported operations and
 * requests the library refuses all stop before anything is sent.
 */
#include "SetCommand.h"

#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "Kestrine/settings/XRV1109InfoModify.h"
#include "Kestrine/settings/XVuzo268InfoModify.h"
#include "Kestrine/settings/XVuzo268InfoModify2.h"
#include "Kestrine/settings/XVuzo268Telnet.h"
#include "Kestrine/settings/XZynqInfoModify.h"
#include "TerminalText.h"

namespace kestrine::tool {

namespace {

// One entry per operation name accepted on the command line, with its library option and help
// text.
struct Operation {
    const char* name;
    ModifyOption option;
    const char* help;
};

// The order here is the order of the help footer; Run looks operations up by name in this table.
const Operation kOperations[] = {
    {"ip", MODIFY_IP, "write address, mask, gateway and DNS servers"},
    {"mac", MODIFY_MAC, "write the MAC address"},
    {"sn", MODIFY_SN, "write the serial number"},
    {"model", MODIFY_MODEL, "write the model"},
    {"name", MODIFY_NAME, "write the device name (from --serial)"},
    {"query", QUERY_SN_MODEL, "read serial number and model"},
    {"sign-in", SIGN_IN, "log in"},
    {"reboot", DEVICE_REBOOT, "reboot the device"},
    {"normal-mode", NORMAL_MODE, "switch to normal mode"},
    {"aging-mode", AGING_MODE, "switch to aging mode (--aging 8 hex digits)"},
    {"test-mode", TEST_MODE, "switch to test mode"},
    {"info", GET_DEVICE_INFO, "read device information"},
    {"state", GET_DEVICE_STATE, "read device state"},
    {"log", GET_DEVICE_LOG, "read the device log"},
    {"product-id", MODIFY_PRODUCT_ID, "write the product ID"},
    {"telnet", TELNET_SELECT_MODEL, "log in over telnet and type --telnet-cmd"},
};

// The operations each family speaks.
const std::map<std::string, std::vector<ModifyOption>> kFamilies = {
    {"rv1109", {MODIFY_IP, MODIFY_MAC, SIGN_IN}},
    {"zynq",
     {MODIFY_IP, MODIFY_MAC, MODIFY_SN, MODIFY_MODEL, MODIFY_NAME, DEVICE_REBOOT, NORMAL_MODE,
      AGING_MODE, TEST_MODE, GET_DEVICE_INFO, GET_DEVICE_STATE, GET_DEVICE_LOG, MODIFY_PRODUCT_ID}},
    {"vuzo268", {MODIFY_IP, MODIFY_MAC}},
    {"vuzo268-cgi", {MODIFY_SN, MODIFY_MODEL, QUERY_SN_MODEL}},
    {"vuzo268-telnet", {TELNET_SELECT_MODEL}},
};

// Zynq has no entry, so it needs --port; vuzo268 has none because its broadcast is given a local
// port instead.
const std::map<std::string, uint16_t> kDefaultPorts = {
    {"rv1109", 80}, {"vuzo268-cgi", 80}, {"vuzo268-telnet", 23}};

// One answer of the device, copied out of the callback.
struct Answer {
    // Type and result are as the device reported them: result 1 is success, 0 a refusal, anything
    // else a device error code.
    int type = 0;
    int result = 0;
    std::string serial;
    std::string model;
    std::string ip;
    std::string data;
};

// What the task tells the tool, from its worker thread.
struct Exchange {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Answer> answers;
    // Set by onEnd, which the broadcast task's destructor also calls; Run waits for this flag.
    bool ended = false;
    std::string end_reason;  // why the task gave up, if it did
};

// The device data of a type 2 answer is text up to a zero byte in the task's receive buffer;
// never read more than that buffer holds.
constexpr size_t kMaxData = 1016;

// Stops at the first zero byte or at `size`, whichever comes first, so a field filled to the brim
// is not read past.
std::string field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

void onAnswer(int /*option*/, const char* rsp, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const auto* msg = reinterpret_cast<const ts_ModifyRspMsg*>(rsp);
    Answer answer;
    answer.type = msg->type;
    answer.result = msg->result;
    answer.serial = field(msg->serial_num, sizeof(msg->serial_num));
    answer.model = field(msg->model, sizeof(msg->model));
    answer.ip = field(msg->ip, sizeof(msg->ip));
    // Only type 2 answers carry data, and only when the pointer is set; it is read as text of at
    // most kMaxData bytes.
    if (msg->type == 2 && msg->data != nullptr) {
        answer.data = field(reinterpret_cast<const char*>(msg->data), kMaxData);
    }
    std::lock_guard<std::mutex> lock(exchange->mutex);
    exchange->answers.push_back(std::move(answer));
    // Wakes the waiter, which goes back to sleep since Run waits only for `ended`.
    exchange->changed.notify_all();
}

void onEnd(int /*option*/, const char* reason, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    std::lock_guard<std::mutex> lock(exchange->mutex);
    exchange->ended = true;
    // A null reason leaves end_reason empty, which Run treats as a normal end.
    if (reason != nullptr) exchange->end_reason = reason;
    exchange->changed.notify_all();
}

// The broadcast task says nothing when it ends: its destructor tells the tool.
class Vuzo268Broadcast : public XVuzo268InfoModify {
public:
    explicit Vuzo268Broadcast(Exchange* exchange) : exchange_(exchange) {}
    // Reports the end, with no reason, whenever the task is destroyed; this includes the delete of
    // a refused request in Run.
    ~Vuzo268Broadcast() override { onEnd(option(), nullptr, exchange_); }

private:
    Exchange* exchange_;
};

// A UDP port that nothing on this host uses now: the cameras answer to the port the broadcast
// came from, so the task must be bound to one.
int freeUdpPort() {
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Zero means no port was found; the caller then asks for --local-port.
    if (sock < 0) return 0;
    sockaddr_in address{};
    // Binding to port 0 on any address lets the kernel choose a free port, which getsockname then
    // reports.
    address.sin_family = AF_INET;
    socklen_t length = sizeof(address);
    int port = 0;
    if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    // The socket is closed before returning, so the task binds the port itself.
    close(sock);
    return port;
}

void copyField(char* out, size_t size, const std::string& text) {
    // The last byte is never written, so a zeroed record keeps its closing zero; Run has already
    // refused values too long to fit.
    std::strncpy(out, text.c_str(), size - 1);
}

// The option that fills each field of the record, for refusals that name the field.
const std::map<std::string, const char*> kFieldOptions = {{"cur_ip", "--device"},
                                                          {"ip", "--ip"},
                                                          {"netmask", "--mask"},
                                                          {"gateway", "--gateway"},
                                                          {"dns1", "--dns1"},
                                                          {"dns2", "--dns2"},
                                                          {"cur_mac", "--cur-mac"},
                                                          {"mac", "--mac"},
                                                          {"serial_num", "--serial"},
                                                          {"model", "--model"},
                                                          {"product_id", "--product-id"}};

// "kestrine: ... refused before sending: serial_num "X" is not ... (--serial)".
void printRefusal(const std::string& family, const std::string& operation,
                  const std::string& reason) {
    // The first word of the reason names the field: a reason starting "serial_num" gets
    // "(--serial)" appended, and an unknown first word adds nothing.
    const auto found = kFieldOptions.find(reason.substr(0, reason.find(' ')));
    std::fprintf(
        stderr, "kestrine: %s %s refused before sending: %s%s%s%s\n", family.c_str(),
        operation.c_str(), Printable(reason).c_str(), found != kFieldOptions.end() ? " (" : "",
        found != kFieldOptions.end() ? found->second : "", found != kFieldOptions.end() ? ")" : "");
}

bool parseHex(const std::string& text, std::vector<unsigned char>& out) {
    // Two hex digits per byte: "0A1B2C3D" gives 0x0A, 0x1B, 0x2C, 0x3D, and an odd length fails at
    // once.
    if (text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        const long value = std::strtol(pair.c_str(), &end, 16);
        // strtol must have consumed both characters, so a pair such as "1G" is rejected.
        if (end != pair.c_str() + 2) return false;
        out.push_back(static_cast<unsigned char>(value));
    }
    return true;
}

}  // namespace

CLI::App* SetCommand::Register(CLI::App& app) {
    CLI::App* sub = app.add_subcommand(
        "set", "Change a setting of a network device, or ask it something, and print its answers");
    // Builds both the allowed names and the help list from kOperations, so the two cannot differ.
    std::string operations;
    std::vector<std::string> names;
    for (const Operation& operation : kOperations) {
        names.push_back(operation.name);
        operations += std::string("\n  ") + operation.name + ": " + operation.help;
    }
    sub->footer("Operations:" + operations +
                "\nFamilies: rv1109 (ip, mac, sign-in); zynq (ip, mac, sn, model, name, reboot, "
                "the modes, info, state, log, product-id); vuzo268 (ip, mac, by broadcast); "
                "vuzo268-cgi (sn, model, query); vuzo268-telnet (telnet)"
                "\nPorts: rv1109 and vuzo268-cgi 80, vuzo268-telnet 23 unless --port says "
                "otherwise; zynq has no standard port: give the device's settings port with "
                "--port (the lab's Zynq devices use 6000); vuzo268 broadcasts to 9985 (9983 "
                "with --variant) and takes the answer on --local-port"
                "\nExit status: 0 answered with success; 1 no answer (or it hung up); 2 bad "
                "arguments, or a value refused before sending; 3 the device refused the request "
                "(device error); 4 not authorised; 5 the device cannot be reached");
    // IsMember ensures the name is in kOperations; whether the family supports it is checked in
    // Run.
    sub->add_option("operation", operation_, "What to do")->required()->check(CLI::IsMember(names));
    sub->add_option("--family", family_, "Device family and protocol")
        ->required()
        ->check(CLI::IsMember({"rv1109", "zynq", "vuzo268", "vuzo268-cgi", "vuzo268-telnet"}));
    sub->add_option("--device", device_, "The device's present IPv4 address")
        ->required()
        ->check(CLI::ValidIPV4);
    // Left at 0, Run takes the family's default from kDefaultPorts.
    sub->add_option("--port", port_, "The device's TCP port (rv1109 and cgi: 80, telnet: 23)");
    // The range check keeps an explicit port valid; 0, the default, means a free port is picked.
    sub->add_option("--local-port", local_port_,
                    "UDP port the vuzo268 answers come back to (default: a free one)")
        ->check(CLI::Range(1, 65535));
    sub->add_option("--user", user_, "Login name");
    password_secret_.Register(sub, "Login password");
    sub->add_option("--protocol-version", protocol_version_,
                    "Zynq protocol version (3 and up authenticate first)");
    sub->add_option("--timeout", timeout_ms_, "Milliseconds to wait for the device")
        ->check(CLI::Range(100, 600000))
        ->capture_default_str();
    sub->add_flag("--json", json_, "Print the answers as JSON");
    sub->add_option("--cur-mac", cur_mac_, "The device's present MAC (vuzo268)");
    sub->add_option("--ip", ip_, "New address");
    sub->add_option("--mask", mask_, "New subnet mask");
    sub->add_option("--gateway", gateway_, "New gateway");
    sub->add_option("--dns1", dns1_, "First DNS server");
    sub->add_option("--dns2", dns2_, "Second DNS server");
    sub->add_option("--ip-mode", ip_mode_, "Addressing mode to write");
    sub->add_flag("--variant", variant_,
                  "Protocol variant (zynq: no save after an IP change; vuzo268: alternative port)");
    sub->add_option("--mac", mac_, "New MAC address");
    sub->add_option("--serial", serial_, "Serial number (zynq: also the name)");
    sub->add_option("--model", model_, "Model");
    sub->add_option("--product-id", product_id_, "Product ID (decimal)");
    sub->add_option("--telnet-cmd", telnet_cmd_, "Command line typed after the telnet login");
    sub->add_option("--aging", aging_, "Aging-mode parameters: 4 bytes as 8 hex digits");
    zynq_key_secret_.Register(sub, "Zynq authentication key (16 characters)");
    return sub;
}

int SetCommand::Run(const GlobalOptions& options) {
    std::string secret_error;
    // Zynq devices take a key, never a login; the other TCP families ask for one.
    const bool login = !user_.empty() && family_ != "zynq" && family_ != "vuzo268";
    if (!password_secret_.Resolve(login, &secret_error) ||
        !zynq_key_secret_.Resolve(false, &secret_error)) {
        std::fprintf(stderr, "kestrine: %s\n", secret_error.c_str());
        return kExitUsage;
    }
    const Operation* operation = nullptr;
    for (const Operation& candidate : kOperations) {
        if (operation_ == candidate.name) operation = &candidate;
    }
    // `at` finds the family here, since IsMember restricts --family to the keys of kFamilies.
    const auto& supported = kFamilies.at(family_);
    // The find rejects an operation the family does not speak, such as sn for rv1109.
    if (operation == nullptr ||
        std::find(supported.begin(), supported.end(), operation->option) == supported.end()) {
        std::fprintf(stderr, "kestrine: %s devices do not support '%s' (see set --help)\n",
                     family_.c_str(), operation_.c_str());
        return kExitUsage;
    }
    uint16_t port = port_;
    if (port == 0) {
        const auto found = kDefaultPorts.find(family_);
        // Only vuzo268 may go on with port 0, because its broadcast task uses --local-port
        // instead.
        if (found == kDefaultPorts.end() && family_ != "vuzo268") {
            std::fprintf(stderr, "kestrine: --port is needed for %s devices\n", family_.c_str());
            return kExitUsage;
        }
        if (found != kDefaultPorts.end()) port = found->second;
    }
    std::vector<unsigned char> aging;
    // Only aging-mode parses --aging, and it must give exactly four bytes, so "0A1B2C" fails.
    if (operation->option == AGING_MODE && (!parseHex(aging_, aging) || aging.size() != 4)) {
        std::fprintf(stderr, "kestrine: aging-mode needs --aging with 8 hex digits\n");
        return kExitUsage;
    }

    if (family_ == "vuzo268-telnet") {
        // The telnet task types the texts as they are: a line needs its end.
        for (std::string* text : {&user_, &password_, &telnet_cmd_}) {
            // "admin" becomes "admin\r\n", an empty text becomes "\r\n", and a text already ending
            // in "\n" is sent as given.
            if (text->empty() || text->back() != '\n') *text += "\r\n";
        }
    }

    // Zeroed so that every char field still ends in a zero byte after copyField.
    ts_NetworkInfo info{};
    info.ip_mode = ip_mode_;
    info.variant_flag = variant_ ? 1 : 0;
    // A value longer than its field would go out cut short: refuse it, naming its option.
    const struct {
        char* field;
        size_t size;
        const std::string& value;
        const char* option;
    } fields[] = {
        {info.cur_ip, sizeof(info.cur_ip), device_, "--device"},
        {info.ip, sizeof(info.ip), ip_, "--ip"},
        {info.netmask, sizeof(info.netmask), mask_, "--mask"},
        {info.gateway, sizeof(info.gateway), gateway_, "--gateway"},
        {info.dns1, sizeof(info.dns1), dns1_, "--dns1"},
        {info.dns2, sizeof(info.dns2), dns2_, "--dns2"},
        {info.cur_mac, sizeof(info.cur_mac), cur_mac_, "--cur-mac"},
        {info.mac, sizeof(info.mac), mac_, "--mac"},
        {info.serial_num, sizeof(info.serial_num), serial_, "--serial"},
        {info.model, sizeof(info.model), model_, "--model"},
        {info.username, sizeof(info.username), user_, "--user"},
        {info.password, sizeof(info.password), password_, "the password"},
        {info.product_id, sizeof(info.product_id), product_id_, "--product-id"},
        {info.telnet_cmd, sizeof(info.telnet_cmd), telnet_cmd_, "--telnet-cmd (with its line end)"},
    };
    for (const auto& field : fields) {
        // Each field needs room for its closing zero: a 16-byte field takes at most 15 characters.
        // The telnet line ends added above count toward the length.
        if (field.value.size() >= field.size) {
            std::fprintf(stderr, "kestrine: %s takes at most %zu characters\n", field.option,
                         field.size - 1);
            return kExitUsage;
        }
        copyField(field.field, field.size, field.value);
    }

    // The pool must run before any task is started.
    EnsurePool(options);
    // Reachable for the life of the process: a broadcast task may still call back after Run.
    static Exchange* const shared = new Exchange();
    Exchange& exchange = *shared;
    const auto option = operation->option;
    bool started = false;
    // A request the library refused is never started: the task is still the tool's to delete.
    const auto refused = [this](auto* task) {
        if (task->refusal().empty()) return false;
        printRefusal(family_, operation_, task->refusal());
        delete task;
        return true;
    };
    if (family_ == "vuzo268") {
        // An explicit --local-port wins; otherwise a port the kernel reports free at this moment.
        const int local_port = local_port_ != 0 ? local_port_ : freeUdpPort();
        if (local_port == 0) {
            std::fprintf(stderr,
                         "kestrine: no free UDP port for the answers (give --local-port)\n");
            return kExitFailed;
        }
        auto* task = new Vuzo268Broadcast(&exchange);
        task->set_cb(onAnswer, &exchange);
        // The local port, where the answers come back, is given as the task's server port.
        task->set_server_port(local_port);
        task->set_broadcast(true);
        task->set_modify_info(&info, option);
        // Deleting the refused task runs its destructor, which marks the exchange ended; Run
        // returns right after.
        if (refused(task)) return kExitUsage;
        started = task->Start();
    } else {
        XDeviceInfoModify* task = nullptr;
        if (family_ == "rv1109") {
            task = new XRV1109InfoModify();
        } else if (family_ == "zynq") {
            auto* zynq = new XZynqInfoModify();
            // set_authen_key rejects a key of the wrong length; with no key given the task runs
            // without one.
            if (!zynq_key_.empty() && !zynq->set_authen_key(zynq_key_)) {
                delete zynq;
                std::fprintf(stderr, "kestrine: --zynq-key must be 16 characters\n");
                return kExitUsage;
            }
            task = zynq;
        } else if (family_ == "vuzo268-cgi") {
            task = new XVuzo268InfoModify2();
        } else {
            auto* telnet = new XVuzo268Telnet();
            telnet->set_cb(onAnswer, &exchange);
            task = telnet;
        }
        task->set_server_ip(device_);
        task->set_server_port(port);
        task->set_username(user_.c_str());
        task->set_passwd(password_.c_str());
        task->set_protocol_ver(protocol_version_);
        if (family_ == "vuzo268-telnet") {
            // The telnet task has a callback of its own; the base one only carries the pointer
            // for the end notice.
            task->XDeviceInfoModify::set_cb(nullptr, &exchange);
        } else {
            task->set_cb(onAnswer, &exchange);
        }
        task->set_end_cb(onEnd);
        // Null for every family but zynq.
        auto* zynq = dynamic_cast<XZynqInfoModify*>(task);
        // These six operations go out as custom messages; kFamilies offers them to zynq only, so
        // every other family reaches set_modify_info.
        const bool custom = option == NORMAL_MODE || option == AGING_MODE || option == TEST_MODE ||
                            option == GET_DEVICE_INFO || option == GET_DEVICE_STATE ||
                            option == GET_DEVICE_LOG;
        if (zynq != nullptr && custom) {
            ts_CustomSendMsg msg{};
            // The data points into `aging`, which is filled only for aging-mode; the other custom
            // operations send no data, with length 0.
            msg.data = aging.empty() ? nullptr : aging.data();
            msg.len = static_cast<int32_t>(aging.size());
            zynq->other_operation(&msg, option);
        } else {
            task->set_modify_info(&info, option);
        }
        if (refused(task)) return kExitUsage;
        started = task->Start();
    }
    if (!started) {
        std::fprintf(stderr, "kestrine: the task could not be started\n");
        return kExitFailed;
    }

    // Wait for the end of the conversation.
    std::unique_lock<std::mutex> lock(exchange.mutex);
    // The timeout runs from the start of the wait, after the task has been started.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms_);
    // Only the end stops the wait; answers alone do not, and a timeout leaves `ended` false.
    exchange.changed.wait_until(lock, deadline, [&] { return exchange.ended; });
    // Copies everything out under the lock so that printing does not hold it while callbacks may
    // still come.
    const std::vector<Answer> answers = exchange.answers;
    const bool ended = exchange.ended;
    const std::string end_reason = exchange.end_reason;
    lock.unlock();
    if (!ended) {
        // The task still runs and may call back into `exchange`: it must outlive it.
        std::fprintf(stderr, "kestrine: %s did not finish within %d ms\n", device_.c_str(),
                     timeout_ms_);
        std::fflush(stderr);
        // stderr is flushed first because _Exit does not flush stdio, and nothing is torn down
        // under the running task.
        std::_Exit(kExitFailed);
    }

    // The end reason is printed even when answers came, and it alone picks among the error
    // statuses below.
    if (!end_reason.empty()) {
        std::fprintf(stderr, "kestrine: %s %s: %s\n", device_.c_str(), operation_.c_str(),
                     Printable(end_reason).c_str());
    }
    bool success = false;
    Json::Value list(Json::arrayValue);
    for (const Answer& answer : answers) {
        // Any successful answer counts, even if other answers failed.
        success = success || answer.result == 1;
        if (json_) {
            Json::Value item;
            item["type"] = answer.type;
            item["result"] = answer.result;
            // An answer without an address is attributed to --device.
            item["ip"] = answer.ip.empty() ? device_ : answer.ip;
            if (!answer.serial.empty()) item["serial"] = answer.serial;
            if (!answer.model.empty()) item["model"] = answer.model;
            if (!answer.data.empty()) item["data"] = answer.data;
            list.append(item);
            continue;
        }
        // The broadcast answers name no address: the camera addressed is the one that answered.
        const std::string& who = answer.ip.empty() ? device_ : answer.ip;
        // Result 1 prints ok, 0 prints refused, and anything else prints device error followed by
        // its code.
        std::fprintf(Out(), "%s %s: %s", Printable(who).c_str(), operation_.c_str(),
                     answer.result == 1   ? "ok"
                     : answer.result == 0 ? "refused"
                                          : "device error");
        if (answer.result != 1 && answer.result != 0) {
            std::fprintf(Out(), ", code %d", answer.result);
        }
        if (!answer.serial.empty()) {
            std::fprintf(Out(), ", serial %s", Printable(answer.serial).c_str());
        }
        if (!answer.model.empty()) {
            std::fprintf(Out(), ", model %s", Printable(answer.model).c_str());
        }
        if (!answer.data.empty()) std::fprintf(Out(), ", data %s", Printable(answer.data).c_str());
        std::fprintf(Out(), "\n");
    }
    if (json_) {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "  ";
        // A run with no answers prints an empty JSON array.
        std::fprintf(Out(), "%s\n", Json::writeString(builder, list).c_str());
    } else if (answers.empty() && end_reason.empty()) {
        // Only the broadcast task ends without saying why: after its read time-out.
        std::string note;
        // The note explains the silence: for sign-in, by the devices not reporting login answers;
        // for vuzo268, by the task's read time-out.
        if (operation->option == SIGN_IN) {
            note = " (these devices' login answers are not reported)";
        } else if (family_ == "vuzo268") {
            note = " within " + std::to_string(XServiceClient::kReadTimeoutSec) + " s";
        }
        std::fprintf(Out(), "%s %s: no answer%s\n", device_.c_str(), operation_.c_str(),
                     note.c_str());
    }
    // A task that gave up has no result, whatever came before.
    if (success && end_reason.empty()) return kExitOk;
    // Scripts tell the outcomes apart by the status alone.
    const auto startsWith = [&end_reason](const char* prefix) {
        // rfind at position 0 matches only a prefix: an end reason "cannot connect ..." gives
        // kExitUnreachable.
        return end_reason.rfind(prefix, 0) == 0;
    };
    if (startsWith("cannot connect")) return kExitUnreachable;
    if (startsWith("not authorised")) return kExitNotAuthorised;
    bool refused_by_device = startsWith("the device refused");
    // When the end reason decides nothing, any answer other than a success makes the run a
    // refusal; no answers at all give kExitFailed.
    for (const Answer& answer : answers)
        refused_by_device = refused_by_device || answer.result != 1;
    return refused_by_device ? kExitRefused : kExitFailed;
}

}  // namespace kestrine::tool
