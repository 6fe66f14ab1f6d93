// File placement for the stand-in. Paths arrive as the program built them; a
// backslash in them separates components just as on Windows, so that names the
// program writes (archive entries) land in the same places on both platforms.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_files.h"

namespace platform {

namespace {

std::string native(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c == '\\') {
            c = '/';
        }
    }
    return out;
}

// A path as the stand-in's system resolves it when no part is a link: empty
// parts and "." dropped, ".." taking back the part before it (the root's parent
// is the root), a relative path keeping the ".." that climb above its start.
std::string lexically_resolved(std::string_view path) {
    if (path.empty()) {
        return {};
    }
    const bool rooted = path.front() == '/';
    std::vector<std::string_view> parts;
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string_view part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
                continue;
            }
            if (rooted) {
                continue;
            }
        }
        parts.push_back(part);
    }
    std::string resolved = rooted ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        resolved.append(i > 0 ? "/" : "").append(parts[i]);
    }
    return resolved.empty() ? "." : resolved;
}

Failure failure(int error) { return Failure{error_description(static_cast<std::uint32_t>(error))}; }

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// Names in the folder, read in full before anything in it is changed.
bool read_names(int dir_fd, std::vector<std::string>& names, int& error) {
    const int copy = ::dup(dir_fd);
    if (copy < 0) {
        error = errno;
        return false;
    }
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        error = errno;
        ::close(copy);
        return false;
    }
    ::rewinddir(dir);
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
        errno = 0;
    }
    error = errno;
    ::closedir(dir);
    return error == 0;
}

// unlinkat, making the folder writable once if its mode refuses the removal:
// the stand-in for removing what Windows marks read-only.
int unlink_entry(int dir_fd, const std::string& name, int flags, bool& made_writable) {
    if (::unlinkat(dir_fd, name.c_str(), flags) == 0) {
        return 0;
    }
    int error = errno;
    if ((error == EACCES || error == EPERM) && !made_writable) {
        made_writable = true;
        struct stat info {};
        if (::fstat(dir_fd, &info) == 0 && ::fchmod(dir_fd, (info.st_mode & 07777) | S_IRWXU) == 0) {
            if (::unlinkat(dir_fd, name.c_str(), flags) == 0) {
                return 0;
            }
            error = errno;
        }
    }
    return error;
}

// Empties the open folder, bottom up. Every entry is opened relative to its parent
// and no link is ever followed, so nothing outside the tree is touched.
int remove_contents(int dir_fd) {
    std::vector<std::string> names;
    int error = 0;
    if (!read_names(dir_fd, names, error)) {
        return error;
    }
    bool made_writable = false;
    for (const std::string& name : names) {
        struct stat info {};
        if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                continue;
            }
            return errno;
        }
        int flags = 0;
        if (S_ISDIR(info.st_mode)) {
            Descriptor child(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child.valid()) {
                return errno;
            }
            if (const int inner = remove_contents(child.get())) {
                return inner;
            }
            flags = AT_REMOVEDIR;
        }
        error = unlink_entry(dir_fd, name, flags, made_writable);
        if (error != 0 && error != ENOENT) {
            return error;
        }
    }
    return 0;
}

}  // namespace

bool path_exists(std::string_view path) {
    struct stat info {};
    return ::stat(native(path).c_str(), &info) == 0;
}

bool entry_exists(std::string_view path) {
    struct stat info {};
    return ::lstat(native(path).c_str(), &info) == 0;
}

bool is_folder(std::string_view path) {
    struct stat info {};
    return ::stat(native(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Status remove_tree(std::string_view path, const HoldNotice& /*held*/) {
    const std::string target = native(path);
    Descriptor dir(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
        const int error = errno;
        // A link given as the tree itself is removed, never followed.
        struct stat info {};
        if ((error == ELOOP || error == ENOTDIR) && ::lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            if (::unlink(target.c_str()) != 0) {
                return failure(errno);
            }
            return Status::done();
        }
        return failure(error);
    }
    if (const int error = remove_contents(dir.get())) {
        return failure(error);
    }
    if (::rmdir(target.c_str()) != 0) {
        return failure(errno);
    }
    return Status::done();
}

int make_dirs(std::string_view path) {
    std::string target = native(path);
    if (target.empty()) {
        return ENOENT;
    }
    // The lengths of every prefix that ends before a separator, then of the whole
    // path, deepest first: a name may hold thousands of levels, too many to copy each.
    std::vector<std::size_t> levels;
    for (std::size_t end = target.size(); end > 0 && target.find_first_not_of('/') < end;) {
        levels.push_back(end);
        const std::size_t slash = target.find_last_of('/', end - 1);
        if (slash == std::string::npos) {
            break;
        }
        end = slash;
    }
    // The path cut after `length` characters, for the one call.
    const auto at_level = [&target](std::size_t length, auto call) {
        const char kept = target[length];
        target[length] = '\0';
        const int result = call(target.c_str());
        target[length] = kept;
        return result;
    };
    const auto exists = [](const char* level) {
        struct stat info {};
        return ::stat(level, &info) == 0 ? 1 : 0;
    };
    // Walk up until a level exists, then create downwards.
    std::size_t missing = 0;
    while (missing < levels.size() && !at_level(levels[missing], exists)) {
        ++missing;
    }
    for (std::size_t i = missing; i-- > 0;) {
        const int error = at_level(levels[i], [](const char* level) {
            if (::mkdir(level, 0777) == 0) {
                return 0;
            }
            const int failed = errno;
            struct stat info {};
            // Made by someone else meanwhile is fine.
            return failed == EEXIST && ::stat(level, &info) == 0 && S_ISDIR(info.st_mode) ? 0 : failed;
        });
        if (error != 0) {
            return error;
        }
    }
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) {
        return errno;
    }
    return S_ISDIR(info.st_mode) ? 0 : EEXIST;
}

Status create_dirs(std::string_view path) {
    if (const int error = make_dirs(path)) {
        return failure(error);
    }
    return Status::done();
}

Status copy_file(std::string_view source, std::string_view target, const HoldNotice& /*held*/) {
    Descriptor in(::open(native(source).c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) {
        return failure(errno);
    }
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) {
        return failure(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return failure(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    }
    const mode_t mode = info.st_mode & 07777;
    Descriptor out(::open(native(target).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode | S_IWUSR));
    if (!out.valid()) {
        return failure(errno);
    }
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failure(errno);
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out.get(), buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return failure(errno);
            }
            done += put;
        }
    }
    // The permission bits are the attributes here, read-only included.
    if (::fchmod(out.get(), mode) != 0) {
        return failure(errno);
    }
    return Status::done();
}

Status move_path(std::string_view source, std::string_view target, const HoldNotice& /*held*/) {
    if (::rename(native(source).c_str(), native(target).c_str()) != 0) {
        return failure(errno);
    }
    return Status::done();
}

bool resolves_within(std::string_view folder, std::string_view path) {
    // The stand-in's system resolves paths lexically: no devices, nothing rewritten.
    const std::string inside = lexically_resolved(native(folder));
    if (inside.empty()) {
        return false;
    }
    std::string full = lexically_resolved(native(path));
    if (full.empty() || full.back() != '/') {
        full += '/';
    }
    return full.rfind(inside.back() == '/' ? inside : inside + '/', 0) == 0;
}

Outcome<std::vector<DirEntry>> list_dir(std::string_view path) {
    Descriptor dir(::open(native(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        return failure(errno);
    }
    std::vector<std::string> names;
    int error = 0;
    if (!read_names(dir.get(), names, error)) {
        return failure(error);
    }
    std::vector<DirEntry> entries;
    entries.reserve(names.size());
    for (std::string& name : names) {
        struct stat info {};
        // A link is not a folder, whatever it points to.
        const bool folder = ::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                            S_ISDIR(info.st_mode);
        entries.push_back(DirEntry{std::move(name), folder});
    }
    return entries;
}

}  // namespace platform
