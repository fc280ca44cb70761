#pragma once

// The UVC upgrade against a simulated camera and the disk of its storage mode, on a umockdev
// testbed: the camera's side of the storage mode is played by the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Kestrine/upgrade/XUVCUpgrade.h"
#include "StorageGadget.h"
#include "UvcCamera.h"
#include "support/UsbEmulation.h"
#include "upgrade/FirmwareFiles.h"
#include "upgrade/UpgradeWait.h"

namespace kestrine::test {

// A firmware container whose header names `type`, followed by `data` bytes.
inline std::string UvcContainer(const std::string& type, size_t data) {
    const std::string header = type + ",1,2,3";
    std::string out(4, '\0');
    out[3] = static_cast<char>(header.size());
    out += header;
    for (size_t i = 0; i < data; ++i) out += static_cast<char>('a' + i % 26);
    return out;
}

inline std::string ReadWhole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class UvcStorageUpgradeTest : public UsbEmulationTest {
protected:
    void SetUp() override {
        UsbEmulationTest::SetUp();
        if (HasFatalFailure()) return;
        camera_ = std::make_unique<devsim::UvcCamera>(*testbed_, devsim::UvcCamera::Options{});
        ASSERT_TRUE(camera_->ok()) << camera_->error();
    }

    void TearDown() override {
        stop_ = true;
        if (watcher_.joinable()) watcher_.join();
    }

    devsim::StorageGadget& AddVolume(const std::string& folder = "", dev_t device = 0) {
        volumes_.push_back(std::make_unique<devsim::StorageGadget>(*testbed_, folder, device));
        EXPECT_TRUE(volumes_.back()->ok()) << volumes_.back()->error();
        return *volumes_.back();
    }

    // The camera's side of the storage mode: once "update" appears on the volume, the camera
    // reads ipc.dat and the names on the volume (in lower case, sorted), and withdraws it.
    void WithdrawOnUpdate(devsim::StorageGadget& volume) {
        watcher_ = std::thread([this, &volume] {
            const std::string update = volume.folder() + "/update";
            namespace fs = std::filesystem;
            if (!PollUntil([&] { return stop_ || fs::exists(update); }) || stop_) return;
            image_ = ReadWhole(volume.folder() + "/ipc.dat");
            for (const auto& entry : fs::directory_iterator(volume.folder())) {
                std::string name = entry.path().filename().string();
                for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                names_.push_back(name);
            }
            std::sort(names_.begin(), names_.end());
            volume.Withdraw();
        });
    }

    UpdateState Upgrade(const std::string& firmware, double scale = 0.001, bool stop = false) {
        XUVCUpgrade upgrade;
        upgrade.set_server_ip(camera_->path().c_str());
        upgrade.set_firmware_path(firmware.c_str());
        upgrade.set_pause_scale(scale);
        if (stop) upgrade.StopUpgrade();
        upgrade.Init();
        progress_ = upgrade.download_progress();
        return upgrade.upgrade_status();
    }

    std::unique_ptr<devsim::UvcCamera> camera_;
    std::vector<std::unique_ptr<devsim::StorageGadget>> volumes_;
    FirmwareFiles files_;
    std::thread watcher_;
    std::atomic<bool> stop_{false};
    std::string image_;               // what the camera found as ipc.dat
    std::vector<std::string> names_;  // and what else was there
    int progress_ = -1;
};

}  // namespace kestrine::test
