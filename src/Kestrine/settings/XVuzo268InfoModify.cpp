/*
 * Prepares and broadcasts a Vuzo268 UDP packet that changes a camera's IP settings or MAC address,
 * naming the camera by its present MAC. set_modify_info validates the record's addresses and
 * present MAC, then runs the handler registered for the option. The handler parses the text fields
 * to bytes and copies the packet built by Vuzo268SettingsPackets into the send buffer.
 * WriteCallback broadcasts that buffer, and ReadCallback waits for the answer that matches the
 * option, passes its status to the host's callback and closes. The buffer, handler map and
 * callback state are the class's own, not those of XDeviceInfoModify.
 */
#include "Kestrine/settings/XVuzo268InfoModify.h"

#include <cstring>
#include <string>
#include <utility>

#include "Kestrine/runtime/XLog.h"
#include "Kestrine/settings/SettingsText.h"
#include "Kestrine/settings/Vuzo268SettingsPackets.h"

using kestrine::SettingsText;
using Packets = kestrine::Vuzo268SettingsPackets;

XVuzo268InfoModify::XVuzo268InfoModify() {
    // Only these two options have handlers; any other option is recorded but leaves the buffer
    // empty.
    registerModifyEvent(&XVuzo268InfoModify::modifyIP, MODIFY_IP);
    registerModifyEvent(&XVuzo268InfoModify::modifyMAC, MODIFY_MAC);
}

XVuzo268InfoModify::~XVuzo268InfoModify() = default;

void XVuzo268InfoModify::registerModifyEvent(ModifyHandler handler, ModifyOption option) {
    // emplace ignores an option already present, so the first registration wins.
    modify_events_.emplace(option, handler);
}

bool XVuzo268InfoModify::infoVerify(const void* info, std::string* reason) {
    if (info == nullptr) {
        *reason = "no settings record";
        return false;
    }
    const auto* record = static_cast<const ts_NetworkInfo*>(info);
    // The four address fields share one table so a failure names its own field; the new mac is
    // checked later, in modifyMAC.
    const std::pair<const char*, const char*> addresses[] = {{"cur_ip", record->cur_ip},
                                                             {"ip", record->ip},
                                                             {"netmask", record->netmask},
                                                             {"gateway", record->gateway}};
    for (const auto& [name, field] : addresses) {
        // Every address field is 16 bytes, so sizeof(record->ip) bounds the read for each of them.
        const std::string text = SettingsText::Field(field, sizeof(record->ip));
        if (!SettingsText::IsIpv4(text)) {
            *reason = std::string(name) + " \"" + text + "\" is not an IPv4 address";
            return false;
        }
    }
    const std::string mac = SettingsText::Field(record->cur_mac);
    if (!SettingsText::IsMac(mac)) {
        *reason = "cur_mac \"" + mac + "\" is not six upper-case hexadecimal pairs joined by '-'";
        return false;
    }
    return true;
}

void XVuzo268InfoModify::set_modify_info(ts_NetworkInfo* info, ModifyOption option) {
    // Validation comes before the buffer is cleared: a refused record returns with refusal_ set
    // while send_buf_, send_len_ and option_ keep their earlier values.
    refusal_.clear();
    if (!infoVerify(info, &refusal_)) return;
    std::memset(send_buf_, 0, sizeof(send_buf_));
    send_len_ = 0;
    option_ = option;
    const auto found = modify_events_.find(option);
    if (found == modify_events_.end()) return;
    (this->*(found->second))(info, static_cast<int>(sizeof(ts_NetworkInfo)));
}

void XVuzo268InfoModify::modifyIP(void* info, int /*size*/) {
    const auto* record = static_cast<const ts_NetworkInfo*>(info);
    uint8_t cur_mac[6] = {};
    uint8_t ip[4] = {};
    uint8_t mask[4] = {};
    uint8_t gateway[4] = {};
    // A parse failure returns with no refusal and an empty buffer. dns1 and dns2 are not passed to
    // the packet.
    if (!SettingsText::ParseMac(SettingsText::Field(record->cur_mac), cur_mac) ||
        !SettingsText::ParseIpv4(SettingsText::Field(record->ip), ip) ||
        !SettingsText::ParseIpv4(SettingsText::Field(record->netmask), mask) ||
        !SettingsText::ParseIpv4(SettingsText::Field(record->gateway), gateway)) {
        return;
    }
    const bool alternative = record->variant_flag != 0;
    // alt_port_ only ever turns on: once a record with variant_flag set is prepared, later packets
    // from this object also go to kAltPort.
    if (alternative) alt_port_ = true;
    const Packets::Packet packet = Packets::SetIp(cur_mac, ip, gateway, mask, alternative);
    std::memcpy(send_buf_, packet.data(), packet.size());
    send_len_ = static_cast<int>(packet.size());
}

void XVuzo268InfoModify::modifyMAC(void* info, int /*size*/) {
    const auto* record = static_cast<const ts_NetworkInfo*>(info);
    uint8_t cur_mac[6] = {};
    uint8_t mac[6] = {};
    // A bad new mac is refused by name; a bad cur_mac returns without one, since set_modify_info
    // already refuses that case.
    if (!SettingsText::ParseMac(SettingsText::Field(record->mac), mac)) {
        refusal_ = "mac \"" + SettingsText::Field(record->mac) +
                   "\" is not six upper-case hexadecimal pairs joined by '-'";
        return;
    }
    if (!SettingsText::ParseMac(SettingsText::Field(record->cur_mac), cur_mac)) return;
    const Packets::Packet packet = Packets::SetMac(cur_mac, mac);
    std::memcpy(send_buf_, packet.data(), packet.size());
    send_len_ = static_cast<int>(packet.size());
}

void XVuzo268InfoModify::WriteCallback() {
    // The port is read at send time from alt_port_.
    const uint16_t port = alt_port_ ? Packets::kAltPort : Packets::kPort;
    // Up to 5 tries, stopping at the first that XServiceClient::WriteCallback reports as sent; if
    // every try fails nothing is logged.
    for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
        if (XServiceClient::WriteCallback(send_buf_, send_len_, "255.255.255.255", port)) {
            XLog::log(XLOG_DEBUG, __FILE__, __LINE__, "vuzo268 broadcast successful.");
            return;
        }
    }
}

void XVuzo268InfoModify::ReadCallback(void* data, int len) {
    if (data == nullptr || len < 1) return;
    uint8_t status = 0;
    const Packets::Answer answer =
        Packets::ParseAnswer(static_cast<const uint8_t*>(data), static_cast<size_t>(len), &status);
    // A datagram that is not a recognised answer is ignored and the task keeps waiting.
    if (answer == Packets::Answer::kNone) return;
    // Only the answer of the change asked for counts, and only once.
    const Packets::Answer awaited = option_ == MODIFY_MAC  ? Packets::Answer::kMac
                                    : option_ == MODIFY_IP ? Packets::Answer::kIp
                                                           : Packets::Answer::kNone;
    // An answer for the other change, such as a kIp answer while option_ is MODIFY_MAC, is
    // ignored. For any other option awaited is kNone, which was filtered out above, so no answer
    // ends the task here.
    if (answer != awaited) return;
    // Logged whatever the status says: the camera did answer.
    XLog::log(XLOG_DEBUG, __FILE__, __LINE__, "%s",
              answer == Packets::Answer::kIp ? "modify ip successful." : "modify mac successful.");
    if (cb_ != nullptr) {
        ts_ModifyRspMsg rsp{};
        // Status 0 becomes result 1 and any other status becomes 0, so the device's own code is
        // not passed on. cb_ is called directly, so ip is left empty.
        rsp.result = status == 0 ? 1 : 0;
        cb_(option_, reinterpret_cast<const char*>(&rsp), user_data_);
    }
    // The camera named has answered; further datagrams would only keep the task alive.
    Close();
}
