#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrine {

// The requests of an RV1109 firmware upgrade, byte for byte as the device's web service expects
// them. Commands go to "/update" as form fields carrying a JSON document, the firmware to
// "/upload" as one multipart/form-data part. Nothing is URL-encoded: the device takes the
// fields as they are. host is the device's "address:port".

// Firmware bytes in one upload write; the first write also carries the part head.
constexpr size_t kRV1109ChunkSize = 20480;

// The part's file name: everything after the path's last '\' or '/'.
std::string RV1109FirmwareName(const std::string& path);

// The multipart part head for a file of that name, and the closing boundary.
std::string RV1109PartHead(const std::string& file_name);
std::string RV1109PartEnd();

// The update command announcing a firmware of file_size bytes, its document as jsoncpp's styled
// writer prints it.
std::string RV1109UpdateFileDocument(int64_t file_size);
std::string RV1109UpdateFileRequest(const std::string& host, const std::string& user,
                                    const std::string& passwd, int64_t file_size);

// The header of the upload whose multipart body is body_length bytes long; the body follows in
// separate writes.
std::string RV1109UploadHeader(const std::string& host, int64_t body_length);

// The update status poll and the reboot order.
std::string RV1109StatusRequest(const std::string& host, const std::string& user,
                                const std::string& passwd);
std::string RV1109RebootRequest(const std::string& host, const std::string& user,
                                const std::string& passwd);

}  // namespace kestrine
