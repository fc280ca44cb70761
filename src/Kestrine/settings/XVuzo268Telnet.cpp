/*
 * Drives a telnet login by answering prompts. ReadCallback hands each received piece to the prompt
 * scanner, and the prompt it recognises picks the next line to type. set_modify_info with
 * TELNET_SELECT_MODEL must come first, because it fills the three fixed buffers that sendText
 * types. sendText stores each line with setRequest and sends it with sendAgain; WriteCallback
 * sends whatever is pending. The ModeFile prompt ends the conversation with a result to the task's
 * own callback.
 */
#include "Kestrine/settings/XVuzo268Telnet.h"

#include <cstring>
#include <string>

#include "Kestrine/settings/TelnetPrompts.h"

using kestrine::TelnetPrompt;

namespace {

// Copies at most N-1 bytes, stopping at the first zero or at the end of from, and zero-fills the
// rest, so to always ends in a zero; e.g. a 128-byte field with no zero copied into a 128-byte
// buffer keeps its first 127 bytes.
template <size_t N, size_t M>
void copyCut(char (&to)[N], const char (&from)[M]) {
    std::memset(to, 0, N);
    size_t length = 0;
    while (length < M && length < N - 1 && from[length] != '\0') ++length;
    std::memcpy(to, from, length);
}

}  // namespace

XVuzo268Telnet::XVuzo268Telnet() : prompts_(std::make_unique<kestrine::TelnetPromptScanner>()) {
    std::memset(login_name_, 0, sizeof(login_name_));
    std::memset(login_passwd_, 0, sizeof(login_passwd_));
    std::memset(model_cmd_, 0, sizeof(model_cmd_));
}

XVuzo268Telnet::~XVuzo268Telnet() = default;

// A null record is ignored and the option is not stored. For any option but TELNET_SELECT_MODEL,
// the buffers keep whatever they held before.
void XVuzo268Telnet::set_modify_info(ts_NetworkInfo* info, ModifyOption option) {
    if (info == nullptr) return;
    if (option == TELNET_SELECT_MODEL) {
        copyCut(login_name_, info->username);
        copyCut(login_passwd_, info->password);
        copyCut(model_cmd_, info->telnet_cmd);
    }
    telnet_option_ = option;
}

void XVuzo268Telnet::WriteCallback() { sendPending(); }

void XVuzo268Telnet::sendText(const char* text, size_t capacity) {
    // lines_sent_ only grows, so with kMaxLines 16 the 17th line of the task fails it and nothing
    // is sent.
    if (++lines_sent_ > kMaxLines) {
        fail("the device kept prompting after " + std::to_string(kMaxLines) + " lines");
        return;
    }
    size_t length = 0;
    while (length < capacity && text[length] != '\0') ++length;
    setRequest(text, static_cast<int>(length));
    sendAgain();
}

void XVuzo268Telnet::sendUsername() { sendText(login_name_, sizeof(login_name_)); }

void XVuzo268Telnet::sendPasswd() { sendText(login_passwd_, sizeof(login_passwd_)); }

void XVuzo268Telnet::sendSelectModelInfo() { sendText(model_cmd_, sizeof(model_cmd_)); }

void XVuzo268Telnet::ReadCallback(void* data, int len) {
    if (data == nullptr || len <= 0) return;
    switch (prompts_->Feed(data, static_cast<size_t>(len))) {
        case TelnetPrompt::Login:
            sendUsername();
            break;
        case TelnetPrompt::Password:
            sendPasswd();
            break;
        case TelnetPrompt::Welcome:
            // For any other option nothing is typed at the welcome prompt.
            if (telnet_option_ == TELNET_SELECT_MODEL) sendSelectModelInfo();
            break;
        case TelnetPrompt::ModeFile:
            if (telnet_cb_ != nullptr) {
                ts_ModifyRspMsg rsp{};
                rsp.result = 1;
                // rsp is zero-initialised, so copying at most sizeof(rsp.ip)-1 bytes leaves the
                // address terminated even when it is cut.
                std::strncpy(rsp.ip, server_ip_.c_str(), sizeof(rsp.ip) - 1);
                telnet_cb_(telnet_option_, reinterpret_cast<const char*>(&rsp), telnet_user_data_);
            }
            // The command's confirmation is the conversation's last word.
            Close();
            break;
        case TelnetPrompt::None:
            break;
    }
}
