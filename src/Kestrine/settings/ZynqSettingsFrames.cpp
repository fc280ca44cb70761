/*
 * Builds each request as the head byte, a command and a sub-command (plus a fourth byte for some),
 * followed by a fixed-size or zero-terminated payload. AuthAnswer alone uses OpenSSL's EVP
 * interface to encrypt the challenge. Nothing is shared between calls except the compiled
 * serial-number pattern.
 */
#include "Kestrine/settings/ZynqSettingsFrames.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <regex>

namespace kestrine {

namespace {

std::vector<uint8_t> frame(uint8_t command, uint8_t sub) {
    return {ZynqSettingsFrames::kHead, command, sub};
}

std::vector<uint8_t> frame(uint8_t command, uint8_t sub, uint8_t fourth) {
    return {ZynqSettingsFrames::kHead, command, sub, fourth};
}

void append(std::vector<uint8_t>& out, const uint8_t* bytes, size_t count) {
    out.insert(out.end(), bytes, bytes + count);
}

}  // namespace

std::vector<uint8_t> ZynqSettingsFrames::AuthRequest() { return frame(kAuthentication, 0x01); }

std::vector<uint8_t> ZynqSettingsFrames::AuthAnswer(const uint8_t* challenge, size_t size,
                                                    const std::string& key) {
    // The reader accepts challenges of up to 16 bytes, which is exactly one block, so any
    // challenge it accepts fits here.
    if (challenge == nullptr || size == 0 || size > kBlockSize || key.size() != kKeySize) {
        return {};
    }
    // A shorter challenge is zero-padded; e.g. an 8-byte challenge is followed by 8 zeros.
    uint8_t block[kBlockSize] = {};
    std::copy(challenge, challenge + size, block);
    const auto* key_bytes = reinterpret_cast<const unsigned char*>(key.data());

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            &EVP_CIPHER_CTX_free);
    // One block in, one block out: no padding block is added.
    uint8_t cipher[kBlockSize * 2] = {};
    int written = 0;
    int final_written = 0;
    // The key bytes serve as both key and IV. Any failing step, or an output that is not exactly
    // 16 bytes, gives an empty answer.
    if (context == nullptr ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key_bytes, key_bytes) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
        EVP_EncryptUpdate(context.get(), cipher, &written, block, sizeof(block)) != 1 ||
        EVP_EncryptFinal_ex(context.get(), cipher + written, &final_written) != 1 ||
        written + final_written != static_cast<int>(kBlockSize)) {
        return {};
    }
    // Each cipher byte becomes two digits, high nibble first; e.g. 0x3C gives '3' 'C'. The answer
    // is 3 + 32 = 35 bytes, kAuthAnswerSize.
    static const char kDigits[] = "0123456789ABCDEF";
    std::vector<uint8_t> out = frame(kAuthentication, 0x03);
    for (size_t i = 0; i < kBlockSize; ++i) {
        out.push_back(static_cast<uint8_t>(kDigits[cipher[i] >> 4]));
        out.push_back(static_cast<uint8_t>(kDigits[cipher[i] & 0x0F]));
    }
    return out;
}

std::vector<uint8_t> ZynqSettingsFrames::GetDeviceInfo() { return frame(kSettings, 0x01); }
std::vector<uint8_t> ZynqSettingsFrames::GetDeviceState() { return frame(kSettings, 0x02); }
std::vector<uint8_t> ZynqSettingsFrames::GetDeviceLog() { return frame(kSettings, 0x04); }

std::vector<uint8_t> ZynqSettingsFrames::SerialNumber(const std::string& serial) {
    std::vector<uint8_t> out = frame(kSettings, 0x10);
    // size()+1 takes the terminating zero from c_str().
    append(out, reinterpret_cast<const uint8_t*>(serial.c_str()), serial.size() + 1);
    return out;
}

std::vector<uint8_t> ZynqSettingsFrames::Mac(const uint8_t mac[6]) {
    std::vector<uint8_t> out = frame(kSettings, 0x11);
    append(out, mac, 6);
    return out;
}

std::vector<uint8_t> ZynqSettingsFrames::Network(uint8_t mode, const uint8_t ip[4],
                                                 const uint8_t mask[4], const uint8_t gateway[4],
                                                 const uint8_t dns1[4], const uint8_t dns2[4]) {
    std::vector<uint8_t> out = frame(kSettings, 0x12, mode);
    // The frame is 4 + 5 × 4 = 24 bytes.
    for (const uint8_t* address : {ip, mask, gateway, dns1, dns2}) append(out, address, 4);
    return out;
}

std::vector<uint8_t> ZynqSettingsFrames::Name(const uint8_t name[32]) {
    std::vector<uint8_t> out = frame(kSettings, 0x13);
    append(out, name, 32);
    return out;
}

std::vector<uint8_t> ZynqSettingsFrames::Model(const std::string& model) {
    std::vector<uint8_t> out = frame(kSettings, 0x14);
    append(out, reinterpret_cast<const uint8_t*>(model.c_str()), model.size() + 1);
    // 13 is the 3-byte head plus 10 payload bytes; a longer model is left unpadded.
    if (out.size() < 13) out.resize(13, 0);
    return out;
}

std::vector<uint8_t> ZynqSettingsFrames::ProductId(uint32_t id) {
    std::vector<uint8_t> out = frame(kSettings, 0x23);
    // Most significant byte first: 0x12345678 gives 12 34 56 78 in a 7-byte frame.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(id >> shift));
    return out;
}

std::vector<uint8_t> ZynqSettingsFrames::Reboot() { return frame(kControl, 0x01, 0x01); }
std::vector<uint8_t> ZynqSettingsFrames::Save() { return frame(kControl, 0x02, 0x01); }
std::vector<uint8_t> ZynqSettingsFrames::NormalMode() { return frame(kControl, 0x80, 0x00); }

std::vector<uint8_t> ZynqSettingsFrames::AgingMode(const uint8_t parameters[4]) {
    std::vector<uint8_t> out = frame(kControl, 0x80, 0x01);
    append(out, parameters, 4);
    return out;
}

std::vector<uint8_t> ZynqSettingsFrames::TestMode() { return frame(kControl, 0x80, 0x02); }

bool ZynqSettingsFrames::IsSerialNumber(const std::string& serial) {
    // regex_match needs the whole string to match, so a 33-character serial fails. The static
    // pattern is built once.
    static const std::regex pattern("[0-9A-Za-z]{9,32}");
    return std::regex_match(serial, pattern);
}

}  // namespace kestrine
