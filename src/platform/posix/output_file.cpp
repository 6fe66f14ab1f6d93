// The stand-in's output file: a plain descriptor. A backslash in the path
// separates components as it does on Windows.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace platform {

namespace {

Failure failure(int error) { return Failure{error_description(static_cast<std::uint32_t>(error))}; }

}  // namespace

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

OutputFile::~OutputFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Outcome<OutputFile> OutputFile::create(std::string_view path) {
    std::string native(path);
    for (char& c : native) {
        if (c == '\\') c = '/';
    }
    int fd = -1;
    do {
        fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return failure(errno);
    OutputFile file;
    file.handle_ = fd;
    return file;
}

Status OutputFile::write_all(std::span<const std::uint8_t> bytes) {
    if (handle_ < 0) return failure(EBADF);
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return failure(errno);
        }
        if (wrote == 0) return Failure{"the file took no more data"};
        bytes = bytes.subspan(static_cast<std::size_t>(wrote));
    }
    return Status::done();
}

Status OutputFile::close() {
    if (handle_ < 0) return Status::done();
    const int fd = static_cast<int>(std::exchange(handle_, -1));
    // After a failed close the descriptor is gone all the same (Linux); never retry it.
    if (::close(fd) != 0 && errno != EINTR) return failure(errno);
    return Status::done();
}

}  // namespace platform
