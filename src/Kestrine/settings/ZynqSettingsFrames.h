#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrine {

// The requests of the Zynq settings protocol and its challenge answer, as bytes. Pure: no
// socket. Internal: not installed.
class ZynqSettingsFrames {
public:
    static constexpr uint8_t kHead = 0x95;
    static constexpr uint8_t kAuthentication = 0x27;
    static constexpr uint8_t kSettings = 0x28;
    static constexpr uint8_t kControl = 0x59;

    // The key devices are made with; key and initialisation vector of the challenge answer.
    static constexpr char kDefaultAuthKey[] = "Qm7rTa2XpLw9Vd4K";
    static constexpr size_t kKeySize = 16;
    static constexpr size_t kBlockSize = 16;
    static constexpr size_t kAuthAnswerSize = 35;

    static std::vector<uint8_t> AuthRequest();
    // 95 27 03 and the challenge, zero-padded to one block and encrypted with AES-128-CBC (key
    // and IV both `key`), as 32 upper-case hexadecimal digits. Empty for a key that is not 16
    // bytes, an empty challenge or one longer than a block, or a cipher failure.
    static std::vector<uint8_t> AuthAnswer(const uint8_t* challenge, size_t size,
                                           const std::string& key);

    static std::vector<uint8_t> GetDeviceInfo();
    static std::vector<uint8_t> GetDeviceState();
    static std::vector<uint8_t> GetDeviceLog();
    // The serial number and its terminating zero.
    static std::vector<uint8_t> SerialNumber(const std::string& serial);
    static std::vector<uint8_t> Mac(const uint8_t mac[6]);
    // Mode byte, then address, mask, gateway and the two DNS servers, four octets each.
    static std::vector<uint8_t> Network(uint8_t mode, const uint8_t ip[4], const uint8_t mask[4],
                                        const uint8_t gateway[4], const uint8_t dns1[4],
                                        const uint8_t dns2[4]);
    // Exactly 32 name bytes.
    static std::vector<uint8_t> Name(const uint8_t name[32]);
    // The model and its zero, padded with zeros to at least 10 bytes.
    static std::vector<uint8_t> Model(const std::string& model);
    static std::vector<uint8_t> ProductId(uint32_t id);
    static std::vector<uint8_t> Reboot();
    static std::vector<uint8_t> Save();
    static std::vector<uint8_t> NormalMode();
    static std::vector<uint8_t> AgingMode(const uint8_t parameters[4]);
    static std::vector<uint8_t> TestMode();

    // 9 to 32 letters and digits.
    static bool IsSerialNumber(const std::string& serial);
};

}  // namespace kestrine
