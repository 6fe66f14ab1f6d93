#pragma once
// The operating-system services the installer rests on. Everything above
// src/platform/ reaches the system only through this header; windows/ holds the
// real implementation and posix/ the stand-in the Linux lane runs on.
//
// Strings are UTF-8 here. Paths are built by join_path one component at a time
// and shown in messages exactly as built.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "outcome.h"

namespace platform {

// ---- Start-up ----------------------------------------------------------------------

// Called first thing in main. From here on every DLL the program loads (the ones
// it delay-loads, and those its libraries load by name) comes from the system
// folder only, never from the folder the program was started from, usually
// Downloads, where a planted DLL of the same name could be waiting. A no-op in the
// stand-in.
void load_libraries_from_system_folder_only();

// Called once the window toolkit has started: it loads the system's game-controller
// library (XInput) then, and unloads it again when it ends. From here on that library
// stays loaded until the process ends. Wine's XInput stops its input thread while it
// is being unloaded, and the thread is still in the library's last instructions when
// the unloading goes on: every so often the program crashed on its way out. Pinning
// loads nothing new. A no-op in the stand-in.
void keep_game_controller_library_loaded();

// Ends the process at once with `code`, whatever its other threads are doing (a
// worker in a download, or waiting for an installer's console). Windows runs no DLL's
// detach code then: a worker ended in the middle of its work may hold a lock that
// such code waits for (the loader's, a library's own), and the process would never
// end. Flush what must reach its destination first.
[[noreturn]] void end_process(int code);

// ---- One copy at a time ------------------------------------------------------------

// Claims `name` for this process until it ends, however it ends: yes when no other
// process of the user's session holds it (a copy that crashed holds nothing any more),
// no when another does. Yes too when the system cannot say, so that a machine that
// refuses the claim still gets its setup. Windows: a mutex in the session's namespace
// (Local\), one left abandoned taken over. Stand-in: an advisory lock on a file under
// the local application-data folder, not inherited by the programs it starts.
bool claim_only_copy(std::string_view name);

// Brings the program's top-level window with this title (another process's too) to
// the front, restored first when minimised, without waiting for that window to
// answer. No when there is none. The stand-in has no such window to find: no.
bool bring_window_forward(std::string_view title);

// ---- Known folders and environment -------------------------------------------------

enum class KnownFolder { Profile, RoamingAppData, LocalAppData };

// The folder's absolute path for the current user, or nothing on any failure.
std::optional<std::string> known_folder(KnownFolder folder);

// Absent when unset or not valid Unicode.
std::optional<std::string> env_var(std::string_view name);
// Sets the variable in this process's environment, or removes it when `value` is
// absent; programs started afterwards inherit it. Tests use it to steer the above.
void set_env_var(std::string_view name, const std::optional<std::string>& value);

// "{system message, trailing white space removed} (os error {code})".
// `code` is a Windows error code on Windows and an errno value in the stand-in.
std::string error_description(std::uint32_t code);

// The platform's path separator: a backslash on Windows, a slash in the stand-in.
char path_separator();

// left + separator + component, with no separator added when left already ends with one.
std::string join_path(std::string_view left, std::string_view component);

// ---- Current user's registry -------------------------------------------------------

// Registry value types, with Windows' numbers.
inline constexpr std::uint32_t reg_none = 0;
inline constexpr std::uint32_t reg_sz = 1;
inline constexpr std::uint32_t reg_expand_sz = 2;
inline constexpr std::uint32_t reg_binary = 3;
inline constexpr std::uint32_t reg_dword = 4;
inline constexpr std::uint32_t reg_multi_sz = 7;

inline constexpr std::uint32_t error_file_not_found = 2;  // ERROR_FILE_NOT_FOUND
inline constexpr std::uint32_t error_more_data = 234;     // ERROR_MORE_DATA
// Further Windows numbers the stand-in registry answers with (its other failures
// are errno values of its backing file); error_description knows their texts.
inline constexpr std::uint32_t error_bad_pathname = 161;       // ERROR_BAD_PATHNAME
inline constexpr std::uint32_t error_registry_corrupt = 1009;  // ERROR_BADDB

// An open key under HKEY_CURRENT_USER; closed when it goes out of scope, on every path.
class RegistryKey {
public:
    RegistryKey() = default;
    explicit RegistryKey(void* handle) : handle_(handle) {}
    RegistryKey(RegistryKey&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    RegistryKey& operator=(RegistryKey&& other) noexcept;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey();

    void* handle() const { return handle_; }

private:
    void* handle_ = nullptr;
};

struct RegistryResult {
    std::uint32_t error = 0;  // 0 on success, else a Windows error code
    RegistryKey key;
};

struct RegistryValue {
    std::uint32_t type = reg_none;
    std::vector<std::uint8_t> bytes;  // exactly as stored (UTF-16LE text with its NUL for REG_SZ)
};

struct RegistryRead {
    std::uint32_t error = 0;  // 0, error_file_not_found, error_more_data (buffer too small), ...
    RegistryValue value;      // on error_more_data: value.bytes.size() is the size needed
};

// RegCreateKeyExW under HKEY_CURRENT_USER, options 0, KEY_ALL_ACCESS.
RegistryResult create_registry_key(std::string_view path);
// RegOpenKeyExW under HKEY_CURRENT_USER, KEY_READ | KEY_WRITE; never creates the key.
RegistryResult open_registry_key(std::string_view path);
// One RegQueryValueExW with a buffer of `buffer_size` bytes.
RegistryRead query_registry_value(const RegistryKey& key, std::string_view name, std::size_t buffer_size);
// Reads the whole value, growing the buffer while the system answers ERROR_MORE_DATA.
RegistryRead read_registry_value(const RegistryKey& key, std::string_view name);
// RegSetValueExW with type REG_SZ: UTF-16LE with one terminating NUL. Returns 0 or an error code.
std::uint32_t set_registry_string(const RegistryKey& key, std::string_view name, std::string_view text);
// RegSetValueExW with the value's own type and bytes, stored exactly as given.
std::uint32_t set_registry_value(const RegistryKey& key, std::string_view name, const RegistryValue& value);
// Tells running programs, the desktop shell above all, that the user's environment
// variables changed, so that a terminal opened from it afterwards sees them: a
// WM_SETTINGCHANGE "Environment" broadcast that skips hung windows and waits at
// most 5 s for each. The stand-in has no one to tell.
void announce_environment_change();
// RegDeleteTreeW: the key under HKEY_CURRENT_USER with all its subkeys and values.
// Tests clean up with it; the program itself deletes nothing.
std::uint32_t delete_registry_tree(std::string_view path);

// ---- Files -------------------------------------------------------------------------
//
// Failures carry the error description alone. A backslash and a slash both separate
// components in the paths given here, on both platforms, so that names the program
// writes (archive entries) land in the same place. Windows works on the path's full
// \\?\ form, so paths may be longer than 260 characters.

struct DirEntry {
    std::string name;
    bool is_folder = false;
};

// Yes when the file or folder exists and its attributes can be read (links followed).
bool path_exists(std::string_view path);
// Yes when anything has this name, a link or junction counting as itself whether
// or not what it leads to exists; no when it cannot be read.
bool entry_exists(std::string_view path);
// Yes when the path is a folder once links and junctions are followed: a folder
// moved elsewhere and linked back counts. No for a file, or when it cannot be read.
bool is_folder(std::string_view path);
// Told the path an operation is waiting for, once it has waited about a second for
// another program (a virus scanner, the search indexer) to let go of it. Empty: nobody
// is told.
using HoldNotice = std::function<void(const std::string& path)>;

// On Windows, removing, renaming and copying over a file that another program holds
// is tried again after growing pauses, within one budget per call (held_files.h); a
// refusal that outlasts it ends with the error it ends with at once elsewhere. The
// stand-in tries once.
//
// Removes the folder and everything below it; links inside are removed, never followed.
Status remove_tree(std::string_view path, const HoldNotice& held = {});
// The folder exists afterwards; missing parents are created first; existing is success.
Status create_dirs(std::string_view path);
// The target holds the source's content and attributes; an existing target is overwritten.
Status copy_file(std::string_view source, std::string_view target, const HoldNotice& held = {});
// Renames in one step on the same volume, replacing an existing target file.
Status move_path(std::string_view source, std::string_view target, const HoldNotice& held = {});
// Every entry but "." and "..", in the order the system lists them.
Outcome<std::vector<DirEntry>> list_dir(std::string_view path);
// Yes when the path, resolved as the system resolves it for a file call (both
// separators, "." and ".."; on Windows also a device name, which becomes \\.\NUL
// and the like, and trailing dots and spaces), is the folder itself or lies below it.
bool resolves_within(std::string_view folder, std::string_view path);

// A file opened for writing, created or truncated to zero length. Closed on destruction.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Fails with the error description alone.
    static Outcome<OutputFile> create(std::string_view path);
    // Writes all of `bytes`, continuing after partial writes. Fails with the error description.
    Status write_all(std::span<const std::uint8_t> bytes);
    Status close();

private:
    std::intptr_t handle_ = -1;
};

// ---- Programs ----------------------------------------------------------------------

struct StartError {
    std::uint32_t code = 0;
    std::string description;  // error_description(code)
};

struct ConsoleRun {
    bool started = false;
    std::uint32_t exit_code = 0;  // shown as a signed 32-bit decimal
    StartError error;             // when !started
};

struct HiddenRun {
    bool started = false;
    std::uint32_t exit_code = 0;
    std::vector<std::uint8_t> output;  // standard output; standard error is dropped
    StartError error;
};

// The Windows command line for a program and its arguments: the program always
// quoted, each argument quoted when empty or holding a space or tab, embedded
// quotes escaped and the backslashes before them doubled.
std::string command_line(std::string_view program, const std::vector<std::string>& arguments);

// Yes when Windows would run the program as a batch file: its name ends in .bat or
// .cmd in any letter case, trailing dots and spaces ignored as the system ignores them.
bool is_batch_file(std::string_view program);

// The command interpreter's command line that runs a batch file with the given
// arguments, each reaching the script as one argument and none of them able to run
// a command of its own: "cmd.exe /e:ON /v:OFF /d /c" with the script quoted and
// every argument escaped for the interpreter's parser (%-expansion defused, quotes
// doubled), and the script's own path quoted and %-defused likewise. Nothing when
// an argument cannot be passed safely (a line break) or the script's name is no
// valid file name (a quote in it, or a trailing backslash).
std::optional<std::string> batch_command_line(std::string_view script, const std::vector<std::string>& arguments);

// Both start a batch file through the command interpreter in the system folder
// with batch_command_line (Windows); arguments it refuses are a start failure with
// ERROR_BAD_ARGUMENTS (160). A bare program name is looked up by the system.
//
// Neither child starts in this process's working folder (a setup runs from
// Downloads, where `cmd /c npm` would find a planted program first):
// run_in_console starts in the user's profile (the system folder when there is
// none), run_hidden in the system folder. On Windows both children also get
// NoDefaultCurrentDirectoryInExePath=1, so that a command interpreter they run
// does not search its working folder either, and run_hidden's child inherits
// exactly its three standard handles, nothing another thread made inheritable.
//
// The stand-in passes the arguments to the program as they are (execvp); a batch
// file given by its path runs through /bin/sh, the stand-in's interpreter. Its exit
// code for a program ended by a signal is 128 + the signal's number, as shells say.
// Its working folders are $HOME (else the root) for run_in_console and the root
// for run_hidden.

// Starts the program in a console window of its own and waits for it to end. The
// stand-in opens a terminal emulator (x-terminal-emulator or xterm on the search
// path) when a display is set, and otherwise runs the program on the inherited
// terminal. A terminal window closed before its program ended gives 0xC000013A,
// the code Windows gives a console program whose window was closed.
ConsoleRun run_in_console(const std::string& program, const std::vector<std::string>& arguments);
// Starts the program with no window, standard input on the null device, standard
// output and error each read through a pipe; waits for it. On Windows a program
// runs with no console at all (DETACHED_PROCESS), so no console host is started for
// it; it must not start console programs of its own, which would each open a
// window (tasklist.exe starts none). A batch file's command
// interpreter gets a hidden console (CREATE_NO_WINDOW) that what it starts shares.
HiddenRun run_hidden(const std::string& program, const std::vector<std::string>& arguments);

// A program of the system's own (tasklist.exe) by its full path in the system
// folder, never by bare name: a setup program runs from the Downloads folder,
// where a bare name could start a planted copy.
//
// The stand-in's system folder is "<stand-in>", which holds exactly one program,
// built in and run inside the process by run_hidden and run_in_console:
//   tasklist.exe /FI "IMAGENAME eq NAME" [/NH]
//                       the processes in /proc whose image name (the executable's
//                       file name) equals NAME in any ASCII letter case, one line each
//                       beginning with the image name, or an informational line
//                       without it when none matches; exits with 0.
std::string system_program(std::string_view file_name);

// ---- Searching for a program ------------------------------------------------------

// The system folder (GetSystemDirectoryW), without a trailing separator; nothing in
// the stand-in, whose system folder holds only its built-in programs.
std::optional<std::string> system_folder();
// Yes when a file that is not a folder has this name; no when nothing does or it
// cannot be asked. Windows asks with the path's full
// \\?\ form, so any letters and any length are asked as they are.
bool is_file(std::string_view path);

// ---- The user's proxy settings ----------------------------------------------------

// The current user's proxy settings as the system keeps them (Internet Options, LAN
// settings), read afresh on every call.
struct ProxySettings {
    bool auto_detect = false;    // "Automatically detect settings": a configuration script found by WPAD
    std::string script_address;  // "Use setup script": the configuration script's address; empty: none
    std::string proxy;           // "Use a proxy server": "host:port", or per scheme "http=host:port;https=..."
    std::string bypass;          // its exceptions, separated by ';': names, wildcards, "<local>"
};

// WinHttpGetIEProxyConfigForCurrentUser. The stand-in has no settings: on the Linux
// lane the HTTPS client's own environment handling is the only proxy.
ProxySettings user_proxy_settings();

// What a configuration script answers for the address (WinHttpGetProxyForUrl): the
// script at `script_address`, or the one automatic detection finds when that is empty.
// The answer is a list of "host:port" (';' or spaces between them) or the empty text
// for a direct connection; nothing when no script was found, fetched or could be run.
// Blocks for as long as detection takes: callers bound their own wait. The stand-in
// answers nothing.
std::optional<std::string> script_proxy(std::string_view url, std::string_view script_address);

// ---- Text --------------------------------------------------------------------------

// The text lower-cased letter by letter over all of Unicode (the system's simple
// case mapping), with every invalid UTF-8 sequence first replaced by U+FFFD.
std::string to_lower(std::string_view text);

// ---- Fonts -------------------------------------------------------------------------

// One face of a font file on this machine.
struct FontFile {
    std::string path;
    int index = 0;  // the face within a collection (.ttc); 0 for a single font
};

// The system's fonts that may draw characters the window's own face lacks, best
// first. Windows: those of Segoe UI, Microsoft YaHei, Yu Gothic, Meiryo and Malgun
// Gothic that the fonts folder holds, whatever the characters. The stand-in:
// fontconfig's fonts that hold at least one of `characters`.
std::vector<FontFile> fallback_fonts(std::span<const char32_t> characters);

// The whole content of a file, or its error description.
Outcome<std::vector<std::uint8_t>> read_file(std::string_view path);

// What ends a line of text handed to other programs (the clipboard): "\r\n" on
// Windows, "\n" in the stand-in.
std::string_view line_end();

// ---- Digest ------------------------------------------------------------------------

// SHA-256 (FIPS 180-4) of the whole buffer, from the system's or OpenSSL's implementation.
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);

// ---- Memory ------------------------------------------------------------------------

// A hint that a large buffer not yet written to is about to be filled: where the
// system offers it, back it with large pages (far fewer page faults). Never fails;
// a no-op where there is no such hint.
void prefer_large_pages(void* data, std::size_t size);

}  // namespace platform
