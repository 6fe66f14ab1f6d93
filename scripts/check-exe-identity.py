#!/usr/bin/env python3
"""Checks what Windows reads from QuarnSetup.exe before running any of it: the
GUI subsystem, DLL imports that all come with Windows (and, in the import table
the loader reads before main, only Known DLLs), the version resource, the icon
sizes and the application manifest; and whether it carries an Authenticode
signature (with --signed, one is required; osslsigncode verify checks it).

    check-exe-identity.py [--signed] path/to/QuarnSetup.exe
"""
import re
import struct
import sys

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
GUI_SUBSYSTEM = 2

EXPECTED_STRINGS = {
    "CompanyName": "Quarn",
    "FileDescription": "Installs the Quarn plugins and an agent CLI",
    "ProductName": "Quarn Setup",
    "FileVersion": "0.1.0",
    "ProductVersion": "0.1.0",
}
EXPECTED_VERSION = (0, 1, 0, 0)
EXPECTED_ICON_SIZES = {16, 24, 32, 48, 64, 256}

# DLLs that every Windows 10 installation has; anything else (libstdc++-6,
# libwinpthread-1, zlib1, ...) would have to ship beside the program.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comdlg32.dll", "crypt32.dll", "dwmapi.dll", "gdi32.dll",
    "imm32.dll", "kernel32.dll", "msvcrt.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll",
    "opengl32.dll", "secur32.dll", "shcore.dll", "shell32.dll", "shlwapi.dll", "user32.dll",
    "userenv.dll", "uuid.dll", "version.dll", "winmm.dll", "ws2_32.dll", "iphlpapi.dll",
    "normaliz.dll", "wldap32.dll",
}

# The Known DLLs of Windows 10 and 11 (HKLM\SYSTEM\CurrentControlSet\Control\
# Session Manager\KnownDLLs), and ntdll, which every process has: the loader takes
# them from the system whatever lies beside the program. Any other DLL in the
# import table would be looked for in the program's folder (Downloads) first,
# before main could stop it, so such DLLs must be delay-loaded instead.
KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "difxapi.dll", "gdi32.dll",
    "gdiplus.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll",
    "nsi.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll",
    "shcore.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "wldap32.dll", "ws2_32.dll",
}


class PeFile:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an MZ executable")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        self.machine = machine
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        if magic != 0x20B:
            raise ValueError("not a 64-bit (PE32+) image")
        self.subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        directory_count = struct.unpack_from("<I", data, optional + 108)[0]
        self.directories = [struct.unpack_from("<II", data, optional + 112 + 8 * i)
                            for i in range(directory_count)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            _, virtual_size, virtual_address, raw_size, raw_pointer = struct.unpack_from(
                "<8sIIII", data, table + 40 * i)
            self.sections.append((virtual_address, max(virtual_size, raw_size), raw_pointer))

    def signature_size(self):
        """The size of the Authenticode signature table (0 when unsigned). Its
        directory entry holds a file offset, not an address."""
        return self.directories[4][1] if len(self.directories) > 4 else 0

    def offset(self, rva):
        for address, size, pointer in self.sections:
            if address <= rva < address + size:
                return pointer + rva - address
        raise ValueError(f"address {rva:#x} is in no section")

    def c_string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imports(self):
        """The DLLs of the import table, which the loader loads before any code runs.
        (GNU ld leaves the delay-import directory empty; delay-loaded DLLs are the
        list in cmake/DependenciesWindows.cmake.)"""
        rva, size = self.directories[1]
        names = []
        if not size:
            return names
        at = self.offset(rva)
        while True:
            name_rva = struct.unpack_from("<I", self.data, at + 12)[0]
            if name_rva == 0:
                return names
            names.append(self.c_string(name_rva))
            at += 20

    def resources(self):
        """{(type, id): bytes} for the first language of every resource."""
        rva, size = self.directories[2]
        found = {}
        if not size:
            return found
        base = self.offset(rva)

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", self.data, directory + 12)
            for i in range(named + numbered):
                ident, target = struct.unpack_from("<II", self.data, directory + 16 + 8 * i)
                yield ident, target

        for type_id, type_target in entries(base):
            for name_id, name_target in entries(base + (type_target & 0x7FFFFFFF)):
                _, lang_target = next(entries(base + (name_target & 0x7FFFFFFF)))
                data_rva, data_size = struct.unpack_from("<II", self.data, base + lang_target)
                start = self.offset(data_rva)
                found[(type_id, name_id)] = self.data[start:start + data_size]
        return found


def version_strings(blob):
    """The VS_FIXEDFILEINFO file version and the StringFileInfo values."""

    def node(at):
        length, value_length, kind = struct.unpack_from("<HHH", blob, at)
        key_end = at + 6
        while blob[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = blob[at + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        value_size = value_length * 2 if kind == 1 else value_length
        children_at = (value_at + value_size + 3) & ~3
        return key, value_at, value_size, children_at, at + length

    key, value_at, _, children_at, end = node(0)
    if key != "VS_VERSION_INFO":
        raise ValueError("no VS_VERSION_INFO")
    signature, _, file_ms, file_ls = struct.unpack_from("<IIII", blob, value_at)
    if signature != 0xFEEF04BD:
        raise ValueError("no VS_FIXEDFILEINFO")
    version = (file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16, file_ls & 0xFFFF)

    strings = {}

    def walk(at, end, depth):
        while at < end:
            key, value_at, value_size, children_at, next_at = node(at)
            if depth == 2:
                strings[key] = blob[value_at:value_at + value_size].decode("utf-16-le").rstrip("\0")
            elif key in ("StringFileInfo",) or depth == 1:
                walk(children_at, next_at, depth + 1)
            at = (next_at + 3) & ~3

    walk(children_at, end, 0)
    return version, strings


def check(path, signed):
    problems = []
    pe = PeFile(open(path, "rb").read())
    if signed and not pe.signature_size():
        problems.append("no Authenticode signature")
    if pe.machine != 0x8664:
        problems.append(f"machine {pe.machine:#x}, not x86-64")
    if pe.subsystem != GUI_SUBSYSTEM:
        problems.append(f"subsystem {pe.subsystem}, not the Windows GUI ({GUI_SUBSYSTEM})")

    foreign = sorted(name for name in pe.imports() if name.lower() not in SYSTEM_DLLS)
    if foreign:
        problems.append("imports DLLs that do not come with Windows: " + ", ".join(foreign))
    plantable = sorted(name for name in pe.imports() if name.lower() not in KNOWN_DLLS)
    if plantable:
        problems.append("imports DLLs before main that are no Known DLLs, so a copy beside the program would load "
                        "instead (delay-load them): " + ", ".join(plantable))

    resources = pe.resources()
    versions = [blob for (kind, _), blob in resources.items() if kind == RT_VERSION]
    if not versions:
        problems.append("no version resource")
    else:
        version, strings = version_strings(versions[0])
        if version != EXPECTED_VERSION:
            problems.append(f"fixed file version {version}, expected {EXPECTED_VERSION}")
        for key, expected in EXPECTED_STRINGS.items():
            if strings.get(key) != expected:
                problems.append(f"version string {key} is {strings.get(key)!r}, expected {expected!r}")

    groups = [blob for (kind, _), blob in resources.items() if kind == RT_GROUP_ICON]
    if not groups:
        problems.append("no icon")
    else:
        _, _, count = struct.unpack_from("<HHH", groups[0], 0)
        sizes = set()
        for i in range(count):
            width, height, _, _, _, bits, size, ident = struct.unpack_from("<BBBBHHIH", groups[0], 6 + 14 * i)
            width, height = width or 256, height or 256
            sizes.add(width)
            if width != height:
                problems.append(f"icon {width}x{height} is not square")
            if bits != 32:
                problems.append(f"icon {width}x{height} has {bits} bits per pixel, expected 32 (8-bit RGBA)")
            image = resources.get((RT_ICON, ident))
            if image is None or len(image) != size:
                problems.append(f"icon {width}x{height} has no image of the stated size")
        if sizes != EXPECTED_ICON_SIZES:
            problems.append(f"icon sizes {sorted(sizes)}, expected {sorted(EXPECTED_ICON_SIZES)}")

    manifest = resources.get((RT_MANIFEST, 1))
    if manifest is None:
        problems.append("no application manifest (resource 1)")
    else:
        text = manifest.decode("utf-8")
        wanted = {
            "asInvoker execution level": r'requestedExecutionLevel\s+level="asInvoker"',
            "PerMonitorV2 DPI awareness": r">\s*PerMonitorV2\s*<",
            "long path awareness": r"<longPathAware[^>]*>\s*true\s*<",
        }
        for what, pattern in wanted.items():
            if not re.search(pattern, text):
                problems.append(f"the manifest asks for no {what}")
    return problems, pe.signature_size() > 0


def main():
    args = sys.argv[1:]
    signed = args[:1] == ["--signed"]
    if signed:
        args = args[1:]
    if len(args) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    path = args[0]
    try:
        problems, has_signature = check(path, signed)
    except (OSError, ValueError, struct.error) as error:
        problems, has_signature = [f"unreadable: {error}"], False
    for problem in problems:
        print(f"{path}: {problem}", file=sys.stderr)
    if not problems:
        print(f"{path}: GUI program, system DLLs only (Known DLLs before main), version 0.1.0.0, "
              f"icon {sorted(EXPECTED_ICON_SIZES)}, manifest asInvoker/PerMonitorV2/longPathAware, "
              f"{'Authenticode signature present' if has_signature else 'not signed'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
