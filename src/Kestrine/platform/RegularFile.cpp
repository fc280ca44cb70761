/*
 * Opens the path with a non-blocking descriptor and uses fstat on it to reject anything but a
 * regular file. It then opens the stream through /proc/self/fd, so the stream gets the inode that
 * was checked.
 */
#include "Kestrine/platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrine::platform {

RegularFileOpen OpenRegularFile(const std::string& path, std::ifstream& file,
                                std::ios::openmode extra) {
    // Closing the stream and clearing its flags first keeps an earlier file or error state from
    // leaking into this result.
    if (file.is_open()) file.close();
    file.clear();
    if (path.empty()) return RegularFileOpen::Failed;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return RegularFileOpen::Failed;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return RegularFileOpen::Failed;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return RegularFileOpen::NotRegular;
    }
    // The descriptor's own link opens the inode it holds, not whatever the name means now.
    file.open("/proc/self/fd/" + std::to_string(fd), std::ios::binary | std::ios::in | extra);
    ::close(fd);
    return file.is_open() ? RegularFileOpen::Opened : RegularFileOpen::Failed;
}

}  // namespace kestrine::platform
