// File placement on Windows. Every call gets the path's full \\?\ form, so paths
// longer than 260 characters work; messages never show that form.

#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/held_files.h"
#include "platform/platform.h"
#include "platform/windows/reparse_points.h"
#include "platform/windows/wide.h"

// Newer than MinGW-w64's headers admit to (Windows 10 1607 and later).
namespace {

constexpr FILE_INFO_BY_HANDLE_CLASS file_disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr FILE_INFO_BY_HANDLE_CLASS file_rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD disposition_delete = 0x1;
constexpr DWORD disposition_posix_semantics = 0x2;
constexpr DWORD disposition_ignore_readonly = 0x10;
constexpr DWORD rename_replace_if_exists = 0x1;
constexpr DWORD rename_posix_semantics = 0x2;

struct DispositionInfoEx {
    DWORD flags;
};

constexpr ULONG file_directory_file = 0x1;             // FILE_DIRECTORY_FILE
constexpr ULONG file_synchronous_io_nonalert = 0x20;   // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG file_open_for_backup_intent = 0x4000;  // FILE_OPEN_FOR_BACKUP_INTENT
constexpr ULONG file_open_reparse_point = 0x00200000;  // FILE_OPEN_REPARSE_POINT
constexpr ULONG object_case_insensitive = 0x40;        // OBJ_CASE_INSENSITIVE

}  // namespace

namespace platform {

namespace {

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(other.handle_) { other.handle_ = INVALID_HANDLE_VALUE; }
    Handle& operator=(Handle&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (valid()) {
            CloseHandle(handle_);
        }
    }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

struct Entry {
    std::wstring name;
    DWORD attributes = 0;
    DWORD reparse_tag = 0;  // when the attributes hold FILE_ATTRIBUTE_REPARSE_POINT
};

}  // namespace

namespace win {

bool is_link(DWORD attributes, DWORD reparse_tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (reparse_tag == IO_REPARSE_TAG_SYMLINK || reparse_tag == IO_REPARSE_TAG_MOUNT_POINT);
}

bool is_real_folder(DWORD attributes, DWORD reparse_tag) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !is_link(attributes, reparse_tag);
}

}  // namespace win

namespace {

using win::is_link;
using win::is_real_folder;

// Every entry of an open folder but "." and "..", read before anything changes.
DWORD read_entries(HANDLE folder, std::vector<Entry>& entries) {
    std::vector<std::byte> buffer(64 * 1024);
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(folder, kind, buffer.data(), static_cast<DWORD>(buffer.size()))) {
            const DWORD error = GetLastError();
            return error == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : error;
        }
        kind = FileIdBothDirectoryInfo;
        for (std::size_t offset = 0;;) {
            const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
            std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                // For a reparse point the system reports its tag where the EA size would be.
                entries.push_back(Entry{std::move(name), info->FileAttributes, info->EaSize});
            }
            if (info->NextEntryOffset == 0) {
                break;
            }
            offset += info->NextEntryOffset;
        }
    }
}

// Opens an entry relative to its open parent, never following a link at its place.
DWORD open_relative(HANDLE parent, const std::wstring& name, bool folder, Handle& out) {
    UNICODE_STRING unicode_name;
    unicode_name.Buffer = const_cast<wchar_t*>(name.c_str());
    unicode_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    unicode_name.MaximumLength = unicode_name.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &unicode_name, object_case_insensitive, parent, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    ACCESS_MASK access = DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
    ULONG options = file_synchronous_io_nonalert | file_open_for_backup_intent | file_open_reparse_point;
    if (folder) {
        access |= FILE_LIST_DIRECTORY;
        options |= file_directory_file;
    }
    const NTSTATUS status =
        NtOpenFile(&handle, access, &attributes, &io, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, options);
    if (!NT_SUCCESS(status)) {
        return RtlNtStatusToDosError(status);
    }
    out = Handle(handle);
    return ERROR_SUCCESS;
}

DWORD clear_read_only(HANDLE handle) {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
        return GetLastError();
    }
    if ((basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
        return ERROR_ACCESS_DENIED;  // read-only was not the reason
    }
    // The attribute belongs to the file, not to this name of it: for a file with a
    // second name (a hard link) elsewhere, clearing it would change that one too.
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
        return GetLastError();
    }
    if (standard.NumberOfLinks > 1) {
        return ERROR_ACCESS_DENIED;
    }
    basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) {
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    }
    return SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) ? ERROR_SUCCESS : GetLastError();
}

// Deletes what the handle has open: with POSIX semantics, the read-only attribute
// ignored, where the system offers that; otherwise as delete-on-close, after
// taking the read-only attribute off. The entry goes when the handle is closed.
DWORD delete_open(HANDLE handle) {
    DispositionInfoEx ex{disposition_delete | disposition_posix_semantics | disposition_ignore_readonly};
    if (SetFileInformationByHandle(handle, file_disposition_info_ex, &ex, sizeof ex)) {
        return ERROR_SUCCESS;
    }
    DWORD error = GetLastError();
    if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION) {
        return error;
    }
    FILE_DISPOSITION_INFO plain{TRUE};
    if (SetFileInformationByHandle(handle, FileDispositionInfo, &plain, sizeof plain)) {
        return ERROR_SUCCESS;
    }
    error = GetLastError();
    if (error == ERROR_ACCESS_DENIED && clear_read_only(handle) == ERROR_SUCCESS &&
        SetFileInformationByHandle(handle, FileDispositionInfo, &plain, sizeof plain)) {
        return ERROR_SUCCESS;
    }
    return error;
}

DWORD remove_contents(HANDLE folder, HeldFileWait& wait);

// Each failing step is tried again while another program may be holding its entry
// (or the system is still finishing a deletion inside a folder); one wait covers the
// whole tree, so a file held open far down fails once, not once per folder above it.
DWORD delete_waiting(HANDLE handle, HeldFileWait& wait) {
    DWORD error = ERROR_SUCCESS;
    while ((error = delete_open(handle)) != ERROR_SUCCESS && wait.again(FileStep::Remove, error)) {
    }
    return error;
}

// Removes one entry of the folder: a file or link directly, a folder after its contents.
DWORD remove_entry(HANDLE parent, const Entry& entry, HeldFileWait& wait) {
    const bool folder = is_real_folder(entry.attributes, entry.reparse_tag);
    Handle handle;
    DWORD error = ERROR_SUCCESS;
    while ((error = open_relative(parent, entry.name, folder, handle)) != ERROR_SUCCESS &&
           wait.again(FileStep::Remove, error)) {
    }
    if (error != ERROR_SUCCESS) {
        return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;  // already gone
    }
    if (folder) {
        if (const DWORD inner = remove_contents(handle.get(), wait)) {
            return inner;  // already waited for where it failed
        }
    }
    return delete_waiting(handle.get(), wait);
}

DWORD remove_contents(HANDLE folder, HeldFileWait& wait) {
    std::vector<Entry> entries;
    if (const DWORD error = read_entries(folder, entries)) {
        return error;
    }
    for (const Entry& entry : entries) {
        if (const DWORD error = remove_entry(folder, entry, wait)) {
            return error;
        }
    }
    return ERROR_SUCCESS;
}

Handle open_path(const std::wstring& path, DWORD access, DWORD flags) {
    return Handle(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
}

DWORD attributes_of(HANDLE handle, FILE_ATTRIBUTE_TAG_INFO& info) {
    return GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info) ? ERROR_SUCCESS
                                                                                          : GetLastError();
}

bool exists_as_folder(const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Creates the first `length` characters of the path as a folder; one that exists already is fine.
DWORD make_one(std::wstring& path, std::size_t length) {
    const wchar_t kept = path[length];
    path[length] = L'\0';  // the level ends here for the call, without a copy
    DWORD error = ERROR_SUCCESS;
    if (!CreateDirectoryW(path.c_str(), nullptr)) {
        error = GetLastError();
        if (error == ERROR_ALREADY_EXISTS && exists_as_folder(path.c_str())) {
            error = ERROR_SUCCESS;
        }
    }
    path[length] = kept;
    return error;
}

// Walks up from the folder to the first level that exists, then creates downwards:
// a loop, since an archive name may hold thousands of components.
DWORD make_dirs(std::wstring path) {
    const std::size_t prefix = path.rfind(L"\\\\?\\UNC\\", 0) == 0 ? 8 : 4;
    std::vector<std::size_t> missing;  // the lengths of the levels still to make, deepest first
    std::size_t length = path.size();
    for (;;) {
        const DWORD error = make_one(path, length);
        if (error == ERROR_SUCCESS) {
            break;
        }
        // Only a missing parent is worth going up for. A root has no parent to make.
        const std::size_t slash = error == ERROR_PATH_NOT_FOUND ? path.find_last_of(L'\\', length - 1)
                                                                : std::wstring::npos;
        if (slash == std::wstring::npos || slash <= prefix + 2) {
            return error;
        }
        missing.push_back(length);
        length = slash;
    }
    for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
        if (const DWORD error = make_one(path, *level)) {
            return error;
        }
    }
    return ERROR_SUCCESS;
}

}  // namespace

bool path_exists(std::string_view path) {
    const std::wstring full = win::long_path(path);
    // Opening follows links, as the answer must.
    const Handle handle = open_path(full, 0, 0);
    if (handle.valid()) {
        BY_HANDLE_FILE_INFORMATION info;
        return GetFileInformationByHandle(handle.get(), &info) != 0;
    }
    // A file opened without sharing by another program still exists.
    return GetLastError() == ERROR_SHARING_VIOLATION && GetFileAttributesW(full.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool entry_exists(std::string_view path) {
    // Asked by name, without opening: a link is not followed, and a file another
    // program holds without sharing still answers.
    return GetFileAttributesW(win::long_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_folder(std::string_view path) {
    // Opening follows links and junctions; the attributes are then the target's.
    const Handle handle = open_path(win::long_path(path), 0, 0);
    BY_HANDLE_FILE_INFORMATION info;
    return handle.valid() && GetFileInformationByHandle(handle.get(), &info) != 0 &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Status remove_tree(std::string_view path, const HoldNotice& held) {
    HeldFileWait wait{std::string(path), held};
    const std::wstring full = win::long_path(path);
    Handle root;
    for (;;) {
        root = open_path(full,
                         DELETE | SYNCHRONIZE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                         FILE_FLAG_OPEN_REPARSE_POINT);
        if (root.valid()) {
            break;
        }
        const DWORD error = GetLastError();
        if (!wait.again(FileStep::Remove, error)) {
            return win::failure(error);
        }
    }
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (const DWORD failed = attributes_of(root.get(), info)) {
        return win::failure(failed);
    }
    if (!is_link(info.FileAttributes, info.ReparseTag)) {
        if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return win::failure(ERROR_DIRECTORY);
        }
        if (const DWORD failed = remove_contents(root.get(), wait)) {
            return win::failure(failed);
        }
    }
    // A link given as the tree itself is deleted, never followed.
    if (const DWORD failed = delete_waiting(root.get(), wait)) {
        return win::failure(failed);
    }
    return Status::done();
}

Status create_dirs(std::string_view path) {
    std::wstring full = win::long_path(path);
    while (full.size() > 7 && full.back() == L'\\') {
        full.pop_back();
    }
    if (const DWORD error = make_dirs(full)) {
        return win::failure(error);
    }
    return Status::done();
}

Status copy_file(std::string_view source, std::string_view target, const HoldNotice& held) {
    const std::wstring from = win::long_path(source);
    const std::wstring to = win::long_path(target);
    HeldFileWait wait{std::string(target), held};
    while (!CopyFileW(from.c_str(), to.c_str(), FALSE)) {
        const DWORD error = GetLastError();
        if (!wait.again(FileStep::Copy, error)) {
            return win::failure(error);
        }
    }
    return Status::done();
}

namespace {

// One try at the rename: ERROR_SUCCESS, or the error to report.
DWORD rename_once(const std::wstring& from, const std::wstring& to) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return ERROR_SUCCESS;
    }
    const DWORD first = GetLastError();
    if (first != ERROR_ACCESS_DENIED) {
        return first;
    }
    // Refused: rename through a handle on the source itself, replacing with POSIX
    // semantics; a non-empty target folder then shows as the real cause.
    const Handle handle = open_path(from, DELETE | SYNCHRONIZE, FILE_FLAG_OPEN_REPARSE_POINT);
    if (!handle.valid()) {
        return first;
    }
    const std::size_t name_bytes = to.size() * sizeof(wchar_t);
    std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + name_bytes + sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->Flags = rename_replace_if_exists | rename_posix_semantics;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(info->FileName, to.c_str(), name_bytes + sizeof(wchar_t));
    const auto size = static_cast<DWORD>(buffer.size());
    if (SetFileInformationByHandle(handle.get(), file_rename_info_ex, info, size)) {
        return ERROR_SUCCESS;
    }
    DWORD error = GetLastError();
    if (error == ERROR_INVALID_PARAMETER) {
        // A system without the extended form (Wine): the plain rename with replace.
        info->Flags = 0;
        info->ReplaceIfExists = TRUE;
        if (SetFileInformationByHandle(handle.get(), FileRenameInfo, info, size)) {
            return ERROR_SUCCESS;
        }
        error = GetLastError();
    }
    return error == ERROR_DIR_NOT_EMPTY ? ERROR_DIR_NOT_EMPTY : first;
}

}  // namespace

Status move_path(std::string_view source, std::string_view target, const HoldNotice& held) {
    const std::wstring from = win::long_path(source);
    const std::wstring to = win::long_path(target);
    HeldFileWait wait{std::string(source), held};
    DWORD error = ERROR_SUCCESS;
    while ((error = rename_once(from, to)) != ERROR_SUCCESS && wait.again(FileStep::Rename, error)) {
    }
    if (error != ERROR_SUCCESS) {
        return win::failure(error);
    }
    return Status::done();
}

bool resolves_within(std::string_view folder, std::string_view path) {
    std::wstring inside = win::long_path(folder);
    if (inside.rfind(L"\\\\?\\", 0) != 0) {
        return false;  // no full form for the folder: nothing can be shown to lie below it
    }
    if (inside.back() != L'\\') {
        inside += L'\\';
    }
    std::wstring full = win::long_path(path);
    if (full.empty() || full.back() != L'\\') {
        full += L'\\';  // the folder itself counts
    }
    return full.rfind(inside, 0) == 0;
}

Outcome<std::vector<DirEntry>> list_dir(std::string_view path) {
    std::wstring pattern = win::long_path(path);
    if (pattern.empty() || pattern.back() != L'\\') {
        pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    std::vector<DirEntry> entries;
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            return entries;  // not even "." and "..": nothing in it
        }
        return win::failure(error);
    }
    DWORD error = ERROR_SUCCESS;
    for (;;) {
        const std::wstring_view name = data.cFileName;
        if (name != L"." && name != L"..") {
            // A link is not a folder, whatever it points to. For a reparse point the
            // system reports its tag in dwReserved0.
            entries.push_back(DirEntry{win::narrow(name), is_real_folder(data.dwFileAttributes, data.dwReserved0)});
        }
        if (!FindNextFileW(find, &data)) {
            error = GetLastError();
            break;
        }
    }
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES) {
        return win::failure(error);
    }
    return entries;
}

}  // namespace platform
