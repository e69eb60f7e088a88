"""Checks of the product's executable, which cannot run on this machine:
the i386 image for 32-bit Windows, a GUI program that asks for elevation,
imports only libraries of Windows' KnownDLLs list, and carries every payload
blob and user-interface resource with its number, size and language. The
x86_64 build that Wine runs gets the same checks but for its machine type.

The released image carries no debug section and no symbols, names its debug
file (DUDiRezaSetup.debug beside it) by a debug link that file answers, holds
no folder of the machine that built it, and has a valid checksum. The size it
adds to the payload is printed (and for the product held to its goal).

Its defences (docs/hardening.md): loaded at a random base with data never
executed, terminal-server aware, x86 without SEH handlers of its own, x64
with 64-bit address randomisation; a stack protector in the program's code;
no section both writable and executable, the resources read-only; the heap's
termination on corruption asked for before anything else in WinMain; a
manifest naming the Windows versions the program supports. And the exception
machinery that the program never uses stays out of it.

Nothing of it runs, and no library is loaded, before the library search is
restricted: no import that Windows forwards to a library outside KnownDLLs,
the entry point the program's own function that restricts the search before
it seeds the stack protector's guard and starts the C runtime (which runs
the constructors), and the first TLS callback the program's own, restricting
the search before the C runtime's callbacks.
"""
import os
import re
import struct
import subprocess
import sys
import unittest
import zlib
from xml.etree import ElementTree

import pefile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MANIFEST_DEF = os.path.join(ROOT, "install", "payload_manifest.def")
SETUP_RC = os.path.join(ROOT, "ui", "resources", "setup.rc")
IMAGES = os.path.join(ROOT, "ui", "resources", "images")

sys.path.insert(0, os.path.join(ROOT, "cmake"))
import skin_bitmaps  # noqa: E402  (the reader of the pictures the build embeds)

# What the product may add to its payload (400 KB: code, pictures and the
# other resources). The NSIS stub of the same payload adds about 110 KB.
PRODUCT_SIZE_GOAL = 400 * 1024

# Libraries Windows always loads from the system directory (KnownDLLs).
KNOWN_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "shlwapi.dll",
    "ole32.dll", "oleaut32.dll", "msvcrt.dll", "comdlg32.dll", "imagehlp.dll", "psapi.dll",
    "setupapi.dll", "wldap32.dll", "ws2_32.dll", "rpcrt4.dll", "sechost.dll", "combase.dll",
}

# What Windows 7 and later forward from a KnownDLL to a library that is none:
# importing one makes the loader load that library by the search, the
# setup's own folder first, before any of the setup's code runs. advapi32
# forwards the CryptoAPI's provider functions to cryptsp.dll and the
# SystemFunction family to cryptsp.dll and cryptbase.dll (RtlGenRandom,
# SystemFunction036, to cryptbase.dll). Every advapi32 function of these
# families is refused, listed or not.
FORWARDED_OUTSIDE_KNOWN_DLLS = {
    "advapi32.dll": {
        "cryptsp.dll": (
            "CryptAcquireContextA", "CryptAcquireContextW", "CryptContextAddRef",
            "CryptCreateHash", "CryptDecrypt", "CryptDeriveKey", "CryptDestroyHash",
            "CryptDestroyKey", "CryptDuplicateHash", "CryptDuplicateKey", "CryptEncrypt",
            "CryptEnumProviderTypesA", "CryptEnumProviderTypesW", "CryptEnumProvidersA",
            "CryptEnumProvidersW", "CryptExportKey", "CryptGenKey", "CryptGenRandom",
            "CryptGetDefaultProviderA", "CryptGetDefaultProviderW", "CryptGetHashParam",
            "CryptGetKeyParam", "CryptGetProvParam", "CryptGetUserKey", "CryptHashData",
            "CryptHashSessionKey", "CryptImportKey", "CryptReleaseContext", "CryptSetHashParam",
            "CryptSetKeyParam", "CryptSetProvParam", "CryptSetProviderA", "CryptSetProviderExA",
            "CryptSetProviderExW", "CryptSetProviderW", "CryptSignHashA", "CryptSignHashW",
            "CryptVerifySignatureA", "CryptVerifySignatureW"),
        "cryptbase.dll": ("SystemFunction036", "SystemFunction040", "SystemFunction041"),
    },
}
FORWARDED_FAMILIES = {"advapi32.dll": ("Crypt", "SystemFunction")}

# The C++ names of the start-up functions (platform/win32/os_win32.h).
RESTRICT_LIBRARY_SEARCH = "_Z21RestrictLibrarySearchv"
FIND_SYSTEM_RANDOM = "_Z16FindSystemRandomv"

RT_ICON, RT_BITMAP, RT_DIALOG, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 2, 5, 14, 16, 24

# DllCharacteristics, the image's own defences.
DLL_CHARACTERISTICS = {
    0x0020: "HIGH_ENTROPY_VA", 0x0040: "DYNAMIC_BASE", 0x0080: "FORCE_INTEGRITY",
    0x0100: "NX_COMPAT", 0x0200: "NO_ISOLATION", 0x0400: "NO_SEH", 0x0800: "NO_BIND",
    0x1000: "APPCONTAINER", 0x2000: "WDM_DRIVER", 0x4000: "GUARD_CF",
    0x8000: "TERMINAL_SERVER_AWARE",
}
IMAGE_FILE_RELOCS_STRIPPED = 0x0001
IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x0020
IMAGE_SCN_MEM_EXECUTE = 0x20000000
IMAGE_SCN_MEM_READ = 0x40000000
IMAGE_SCN_MEM_WRITE = 0x80000000

# The Windows versions the manifest says the program was made for. Without
# them Windows 7 and later run it with the behaviour of Windows Vista, and
# Windows 8.1 and later tell it that it runs on Windows 8.
SUPPORTED_OS = {
    "Windows Vista": "{e2011457-1546-43c5-a5fe-008deee3d3f0}",
    "Windows 7": "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "Windows 8": "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "Windows 8.1": "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "Windows 10 and 11": "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}
MANIFEST_NS = {
    "asm1": "urn:schemas-microsoft-com:asm.v1",
    "asm3": "urn:schemas-microsoft-com:asm.v3",
    "compat": "urn:schemas-microsoft-com:compatibility.v1",
}

# What throwing and catching needs: the C++ library's throw and catch, its
# personality routines (DWARF and SEH) and libgcc's unwinder. Nothing in the
# program throws; none of it may come into the image.
EXCEPTION_MACHINERY = (
    "__cxa_throw", "__cxa_rethrow", "__cxa_begin_catch", "__cxa_allocate_exception",
    "__gxx_personality_v0", "__gxx_personality_seh0", "_Unwind_RaiseException",
    "_Unwind_Resume", "_Unwind_Find_FDE", "__register_frame_info",
)


def manifest_sets():
    """{resourceId: set name} (blob 148 stands in both system sets: data)."""
    sets = {}
    pattern = re.compile(r'^PAYLOAD_ROW\((\w+),\s*(\d+),')
    with open(MANIFEST_DEF) as f:
        for line in f:
            match = pattern.match(line.strip())
            if match:
                sets.setdefault(int(match.group(2)), match.group(1))
    return sets


def manifest_rows():
    rows = {}
    pattern = re.compile(r'^PAYLOAD_ROW\((\w+),\s*(\d+),\s*"([^"]+)",\s*(true|false),\s*(\d+)\)')
    with open(MANIFEST_DEF) as f:
        for line in f:
            match = pattern.match(line.strip())
            if match:
                rows[int(match.group(2))] = (match.group(3), int(match.group(5)))
    return rows


def resources(pe):
    """{type: {name: [(language, size, rva)]}} of the image's resources."""
    found = {}
    for type_entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        type_id = type_entry.id if type_entry.id is not None else str(type_entry.name)
        for name_entry in type_entry.directory.entries:
            name = name_entry.id if name_entry.id is not None else str(name_entry.name)
            for lang_entry in name_entry.directory.entries:
                data = lang_entry.data.struct
                found.setdefault(type_id, {}).setdefault(name, []).append(
                    (lang_entry.id, data.Size, data.OffsetToData))
    return found


def payload_size():
    return sum(size for _, size in manifest_rows().values())


def section_names(pe, data):
    """Each section's name, long names ("/4") read from the COFF string table."""
    table = pe.FILE_HEADER.PointerToSymbolTable + 18 * pe.FILE_HEADER.NumberOfSymbols
    names = []
    for section in pe.sections:
        name = section.Name.rstrip(b"\0").decode("ascii", "replace")
        if name.startswith("/") and name[1:].isdigit() and pe.FILE_HEADER.PointerToSymbolTable:
            start = table + int(name[1:])
            name = data[start:data.index(b"\0", start)].decode("ascii", "replace")
        names.append((name, section))
    return names


def bitmap_files():
    """{bitmap number: file under ui/resources/images} as setup.rc names them."""
    with open(SETUP_RC, encoding="utf-8") as rc:
        return {int(m.group(1)): m.group(2) for m in
                re.finditer(r'^(\d+)\s+BITMAP\s+"images/([^"]+)"', rc.read(), re.M)}


def flag_names(value, names):
    return " | ".join(name for bit, name in sorted(names.items()) if value & bit) or "none"


class ProductImage:
    path = None
    machine = None
    arch = None
    tools = None  # prefix of the binutils of the architecture
    symbol_prefix = ""  # what the C compiler puts before a C name ("_" on i386)
    size_goal = None  # most bytes allowed beyond the payload, or None
    dll_characteristics = None  # the image's DllCharacteristics, exactly

    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(cls.path):
            raise AssertionError("missing build output: %s" % cls.path)
        cls.pe = pefile.PE(cls.path)
        cls.res = resources(cls.pe)
        with open(cls.path, "rb") as f:
            cls.data = f.read()
        cls.sections = section_names(cls.pe, cls.data)
        cls.debug = os.path.join(os.path.dirname(cls.path), "DUDiRezaSetup.debug")
        cls._symbols = None
        cls._code = None

    def debug_symbols(self):
        """{name: address} of the debug file's symbols, C names without the
        compiler's prefix."""
        if self._symbols is None:
            listing = subprocess.run([self.tools + "nm", self.debug], capture_output=True,
                                     text=True, check=True).stdout
            symbols = {}
            for line in listing.splitlines():
                parts = line.split()
                if len(parts) == 3:
                    name = parts[2]
                    if self.symbol_prefix and name.startswith(self.symbol_prefix):
                        name = name[len(self.symbol_prefix):]
                    symbols.setdefault(name, int(parts[0], 16))
            type(self)._symbols = symbols
        return self._symbols

    def code(self):
        """The disassembled code of the released image, one instruction a line."""
        if self._code is None:
            type(self)._code = subprocess.run(
                [self.tools + "objdump", "-d", "--no-show-raw-insn", self.path],
                capture_output=True, text=True, check=True).stdout.splitlines()
        return self._code

    def called_import(self, instruction):
        """The imported function an indirect call through the import address
        table reaches, or None."""
        match = (re.search(r"\bcall\s+\*0x([0-9a-f]+)$", instruction) or
                 re.search(r"\bcall\s+\*0x[0-9a-f]+\(%rip\)\s+# 0x([0-9a-f]+)", instruction))
        if not match:
            return None
        address = int(match.group(1), 16)
        for entry in self.pe.DIRECTORY_ENTRY_IMPORT:
            for imported in entry.imports:
                if imported.address == address:
                    return imported.name.decode() if imported.name else None
        return None

    def imported_names(self):
        return {imported.name.decode() for entry in self.pe.DIRECTORY_ENTRY_IMPORT
                for imported in entry.imports if imported.name}

    def symbol(self, name):
        """The address of a C name, a stdcall one with its argument size."""
        symbols = self.debug_symbols()
        found = [address for symbol, address in symbols.items()
                 if symbol == name or re.fullmatch(re.escape(name) + r"@\d+", symbol)]
        self.assertEqual(len(found), 1, f"{name} among the debug file's symbols: {found}")
        return found[0]

    def names_at(self, address):
        """The symbols at address, section names left out."""
        return sorted(name for name, at in self.debug_symbols().items()
                      if at == address and not name.startswith("."))

    def function_code(self, address):
        """The instructions of the function at address, up to the next symbol,
        and the address after them."""
        following = min(at for at in self.debug_symbols().values() if at > address)
        return subprocess.run([self.tools + "objdump", "-d", "--no-show-raw-insn",
                               "--start-address=0x%x" % address,
                               "--stop-address=0x%x" % following, self.path],
                              capture_output=True, text=True,
                              check=True).stdout.splitlines(), following

    def direct_target(self, instruction):
        """The address a direct call or jump goes to, or None."""
        match = re.search(r"\b(call|jmp)\s+0x([0-9a-f]+)\s*$", instruction)
        return int(match.group(2), 16) if match else None

    def start_up_events(self, address):
        """What the function at address does, in order: ("call", names) for
        each direct call, or jump out of the function, ("import", name) for
        each call of an import, ("read guard"|"write guard", line) for each
        use of the stack protector's guard."""
        guard = self.symbol("__stack_chk_guard")
        events = []
        code, end = self.function_code(address)
        for line in code:
            target = self.direct_target(line)
            if target is not None:
                if line.split()[1] == "call" or not address <= target < end:
                    events.append(("call", self.names_at(target)))
                continue
            imported = self.called_import(line)
            if imported:
                events.append(("import", imported))
                continue
            operands = line.split("#")[0]
            if (re.search(r"\b0x%x\b" % guard, operands) or
                    line.rstrip().endswith("# 0x%x" % guard)):
                # AT&T operands: the destination comes last (x86 the address
                # itself, x64 relative to the instruction, which objdump
                # resolves in a comment).
                written = re.search(r",\s*(0x%x|-?0x[0-9a-f]+\(%%rip\))\s*$" % guard, operands)
                events.append(("write guard" if written else "read guard", line.strip()))
        return events

    def pointer_at(self, address):
        rva = address - self.pe.OPTIONAL_HEADER.ImageBase
        if self.machine == 0x8664:
            return self.pe.get_qword_at_rva(rva)
        return self.pe.get_dword_at_rva(rva)

    def pointers_at(self, address):
        """The null-terminated list of pointers stored at address."""
        size = 8 if self.machine == 0x8664 else 4
        pointers = []
        while self.pointer_at(address + size * len(pointers)):
            pointers.append(self.pointer_at(address + size * len(pointers)))
        return pointers

    def test_machine_and_gui_subsystem(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine, self.machine)
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem, 2)  # IMAGE_SUBSYSTEM_WINDOWS_GUI

    def test_imports_only_known_dlls(self):
        imported = {entry.dll.decode().lower() for entry in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertTrue(imported, "no imports found")
        self.assertLessEqual(imported, KNOWN_DLLS, "imports outside KnownDLLs")
        for dll in ("libgcc_s_dw2-1.dll", "libstdc++-6.dll", "libwinpthread-1.dll",
                    "version.dll", "crypt32.dll", "msimg32.dll", "comctl32.dll"):
            self.assertNotIn(dll, imported)

    def test_no_import_forwarded_outside_known_dlls(self):
        forwarded = []
        for entry in self.pe.DIRECTORY_ENTRY_IMPORT:
            dll = entry.dll.decode().lower()
            listed = {name for names in FORWARDED_OUTSIDE_KNOWN_DLLS.get(dll, {}).values()
                      for name in names}
            for imported in entry.imports:
                name = imported.name.decode() if imported.name else "#%d" % imported.ordinal
                if name in listed or name.startswith(FORWARDED_FAMILIES.get(dll, ())):
                    forwarded.append(f"{dll}!{name}")
        self.assertEqual(forwarded, [])
        # The list itself: the names libssp's start-up code imported are on it.
        advapi32 = FORWARDED_OUTSIDE_KNOWN_DLLS["advapi32.dll"]
        for name in ("CryptAcquireContextA", "CryptGenRandom", "CryptReleaseContext"):
            self.assertIn(name, advapi32["cryptsp.dll"])
        self.assertIn("SystemFunction036", advapi32["cryptbase.dll"])

    def test_nothing_runs_before_the_library_search_is_restricted(self):
        base = self.pe.OPTIONAL_HEADER.ImageBase
        restrict = self.symbol(RESTRICT_LIBRARY_SEARCH)
        # The restriction calls nothing of the image and no import but
        # kernel32's (SetDefaultDllDirectories is found at run time, by name):
        # it loads no library.
        events = self.start_up_events(restrict)
        self.assertEqual([e for e in events if e[0] != "import"], [], events)
        self.assertLessEqual({name for _, name in events},
                             {"GetModuleHandleA", "GetProcAddress", "SetDllDirectoryA"}, events)
        self.assertIn(b"SetDefaultDllDirectories\0", self.data)

        # The entry point is the program's own: it restricts the search
        # first, then writes the guard (which it never reads: it carries no
        # copy of it) from the generator found after the restriction, and
        # then starts the C runtime, which runs the constructors and WinMain.
        entry = base + self.pe.OPTIONAL_HEADER.AddressOfEntryPoint
        self.assertEqual(entry, self.symbol("SetupEntry"), self.names_at(entry))
        events = self.start_up_events(entry)
        kinds = [kind for kind, _ in events]
        self.assertNotIn("read guard", kinds, events)
        self.assertEqual(kinds.count("write guard"), 1, events)
        calls = [names for kind, names in events if kind == "call"]
        self.assertGreaterEqual(len(calls), 3, events)
        self.assertEqual(calls[0], [RESTRICT_LIBRARY_SEARCH], events)
        self.assertEqual(calls[1], [FIND_SYSTEM_RANDOM], events)
        self.assertIn("WinMainCRTStartup", calls[-1], events)
        self.assertLess(events.index(("call", [FIND_SYSTEM_RANDOM])), kinds.index("write guard"))
        self.assertLess(kinds.index("write guard"),
                        max(i for i, (kind, names) in enumerate(events)
                            if kind == "call" and "WinMainCRTStartup" in names))
        # The generator comes from the system directory (FindSystemRandom).
        self.assertIn(b"cryptbase.dll\0", self.data)
        self.assertIn(b"SystemFunction036\0", self.data)

        # Windows runs the TLS callbacks before the entry point: the first is
        # the program's own, and restricts the search before anything else.
        tls = getattr(self.pe, "DIRECTORY_ENTRY_TLS", None)
        callbacks = self.pointers_at(tls.struct.AddressOfCallBacks) if tls else []
        if callbacks:
            first = self.symbol("SetupFirstTlsCallback")
            self.assertEqual(callbacks[0], first,
                             [self.names_at(callback) for callback in callbacks])
            self.assertEqual([e for e in self.start_up_events(first) if e[0] == "call"],
                             [("call", [RESTRICT_LIBRARY_SEARCH])])

        # The constructors and the C runtime's initialisers run from the C
        # runtime's start only, which the entry calls last: none is a TLS
        # callback or the entry, and each is the program's own, the C
        # runtime's or libgcc's registration of the unwind tables (which only
        # looks for a loaded libgcc DLL). libssp's, which seeded the guard
        # through the CryptoAPI before the program's code ran, had no name.
        # (.ctors: -1, the constructors, 0; the C runtime's tables between
        # their markers, empty places 0.)
        size = 8 if self.machine == 0x8664 else 4
        symbols = self.debug_symbols()
        constructors = self.pointers_at(symbols["__CTOR_LIST__"] + size)
        for table in ("xi", "xc"):
            start, end = symbols[f"__{table}_a"], symbols[f"__{table}_z"]
            constructors += [self.pointer_at(at) for at in range(start, end, size)
                             if self.pointer_at(at)]
        self.assertTrue(constructors, "no constructor found")
        for constructor in constructors:
            # The function and its source line (-i: the outermost function
            # where code is inlined, last).
            function, line = subprocess.run(
                [self.tools + "addr2line", "-f", "-i", "-e", self.debug, "0x%x" % constructor],
                capture_output=True, text=True, check=True).stdout.split()[-2:]
            names = self.names_at(constructor)
            with self.subTest(constructor=function, names=names, line=line):
                self.assertNotIn(constructor, callbacks + [entry])
                self.assertTrue(line.startswith("/dudireza/") or
                                line.split(":")[0].endswith("/mingw-w64-crt/crt/crtexe.c") or
                                "register_frame_ctor" in [n.lstrip("_") for n in names],
                                "a constructor of an unknown library")

    def test_manifest_asks_for_elevation_and_common_controls_6(self):
        manifests = self.res.get(RT_MANIFEST, {})
        self.assertIn(1, manifests)
        lang, size, rva = manifests[1][0]
        text = self.pe.get_data(rva, size).decode("utf-8", "replace")
        self.assertRegex(text, r'requestedExecutionLevel\s+level="requireAdministrator"')
        self.assertIn('name="Microsoft.Windows.Common-Controls"', text)
        self.assertIn('version="6.0.0.0"', text)
        self.assertIn('processorArchitecture="%s"' % self.arch, text)

    def test_manifest_is_well_formed_and_names_the_supported_windows(self):
        lang, size, rva = self.res[RT_MANIFEST][1][0]
        root = ElementTree.fromstring(self.pe.get_data(rva, size))
        self.assertEqual(root.tag, "{%s}assembly" % MANIFEST_NS["asm1"])
        level = root.find("asm3:trustInfo/asm3:security/asm3:requestedPrivileges/"
                          "asm3:requestedExecutionLevel", MANIFEST_NS)
        self.assertIsNotNone(level, "no requestedExecutionLevel")
        self.assertEqual(level.get("level"), "requireAdministrator")
        self.assertEqual(level.get("uiAccess"), "false")
        controls = [identity.get("version") for identity in root.findall(
            "asm1:dependency/asm1:dependentAssembly/asm1:assemblyIdentity", MANIFEST_NS)
            if identity.get("name") == "Microsoft.Windows.Common-Controls"
            and identity.get("processorArchitecture") == self.arch
            and identity.get("publicKeyToken") == "6595b64144ccf1df"]
        self.assertEqual(controls, ["6.0.0.0"])
        supported = {element.get("Id", "").lower() for element in root.findall(
            "compat:compatibility/compat:application/compat:supportedOS", MANIFEST_NS)}
        for windows, guid in SUPPORTED_OS.items():
            with self.subTest(windows=windows):
                self.assertIn(guid, supported)

    def test_image_defences(self):
        flags = self.pe.OPTIONAL_HEADER.DllCharacteristics
        self.assertEqual(flags, self.dll_characteristics,
                         f"DllCharacteristics {flag_names(flags, DLL_CHARACTERISTICS)}, not "
                         f"{flag_names(self.dll_characteristics, DLL_CHARACTERISTICS)}")
        # A random base needs the relocations: without them Windows loads the
        # image at its preferred base whatever the flag says.
        self.assertFalse(self.pe.FILE_HEADER.Characteristics & IMAGE_FILE_RELOCS_STRIPPED)
        relocations = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[5]
        self.assertGreater(relocations.Size, 0, "no base relocations")

    def test_no_section_both_writable_and_executable_and_resources_read_only(self):
        for name, section in self.sections:
            with self.subTest(section=name):
                flags = section.Characteristics
                self.assertFalse(flags & IMAGE_SCN_MEM_WRITE and flags & IMAGE_SCN_MEM_EXECUTE,
                                 f"{name} is writable and executable")
        (rsrc,) = [section for name, section in self.sections if name == ".rsrc"]
        self.assertTrue(rsrc.Characteristics & IMAGE_SCN_MEM_READ)
        self.assertFalse(rsrc.Characteristics & IMAGE_SCN_MEM_WRITE, "the resources are writable")
        self.assertFalse(rsrc.Characteristics & IMAGE_SCN_MEM_EXECUTE)

    def test_stack_protector(self):
        # Every compile unit of the program's own sources was built with it
        # (the compiler records its options in the debug information) ...
        units = subprocess.run([self.tools + "objdump", "--dwarf=info", "--dwarf-depth=1",
                                self.debug], capture_output=True, text=True, check=True).stdout
        own = {}
        for unit in units.split("DW_TAG_compile_unit")[1:]:
            producer = re.search(r"DW_AT_producer\s*:\s*(?:\(.*?\):\s*)?(.*)", unit)
            name = re.search(r"DW_AT_name\s*:\s*(?:\(.*?\):\s*)?(\S+)", unit)
            if producer and name and name.group(1).startswith("/dudireza/"):
                own[name.group(1)] = producer.group(1).split()
        self.assertIn("/dudireza/ui/app_main.cpp", own)
        self.assertEqual(sorted(name for name, options in own.items()
                                if "-fstack-protector-strong" not in options), [])
        # ... the guard and its check are in the image, and the code calls the
        # check's failure ...
        symbols = self.debug_symbols()
        for name in ("__stack_chk_guard", "__stack_chk_fail"):
            self.assertTrue(name in symbols, f"no {name} in the image")
        failure = "0x%x" % symbols["__stack_chk_fail"]
        self.assertTrue(any(re.search(r"\b(call|jmp)\s+%s\b" % failure, line)
                            for line in self.code()), "no function checks its stack")
        # ... the program's own, not libssp's (whose constructor seeds the
        # guard through advapi32's forwarded CryptoAPI), and so is the failure
        # of the fortified calls' run-time checks where one is linked (none
        # is now): the entry point gives the guard its random value after
        # restricting the library search
        # (test_nothing_runs_before_the_library_search_is_restricted).
        for name in ("__stack_chk_fail", "__chk_fail"):
            if name not in symbols:
                continue
            with self.subTest(name):
                line = subprocess.run([self.tools + "addr2line", "-e", self.debug,
                                       "0x%x" % symbols[name]],
                                      capture_output=True, text=True, check=True).stdout
                self.assertRegex(line, r"^/dudireza/platform/win32/process_entry\.cpp:[1-9]")

    def test_heap_terminates_on_corruption_before_anything_else(self):
        symbols = self.debug_symbols()
        win_main = symbols.get("WinMain@16", symbols.get("WinMain"))
        self.assertIsNotNone(win_main, "no WinMain among the debug file's symbols")
        body = subprocess.run([self.tools + "objdump", "-d", "--no-show-raw-insn",
                               "--start-address=0x%x" % win_main,
                               "--stop-address=0x%x" % (win_main + 0x100), self.path],
                              capture_output=True, text=True, check=True).stdout
        calls = [line for line in body.splitlines() if re.search(r"\bcall\b", line)]
        self.assertTrue(calls, "no call in WinMain")
        self.assertEqual(self.called_import(calls[0]), "HeapSetInformation", calls[0])

    def test_no_exception_machinery(self):
        symbols = self.debug_symbols()
        self.assertEqual([name for name in EXCEPTION_MACHINERY if name in symbols], [])

    def test_version_resource(self):
        self.assertIn(RT_VERSION, self.res)
        self.pe.parse_data_directories(
            directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
        strings = {}
        for info in getattr(self.pe, "FileInfo", []):
            for entry in info:
                for table in getattr(entry, "StringTable", []):
                    strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
        self.assertIn("ProductVersion", strings)

    def test_every_payload_blob_with_its_size_and_language(self):
        blobs = self.res.get(256, {})
        for resource_id, (file_name, size) in manifest_rows().items():
            with self.subTest(blob=resource_id, file=file_name):
                self.assertIn(resource_id, blobs)
                entries = blobs[resource_id]
                self.assertEqual(len(entries), 1)
                lang, actual, rva = entries[0]
                self.assertEqual(lang, 2052)
                self.assertEqual(actual, size)

    def test_program_blobs_are_built_for_their_windows(self):
        # 64-bit rows are always x86_64 images; the 32-bit rows are i386 in
        # the product and x86_64 in the Wine build (only 64-bit code runs
        # under this Wine).
        blobs = self.res.get(256, {})
        for resource_id, set_name in manifest_sets().items():
            lang, size, rva = blobs[resource_id][0]
            data = self.pe.get_data(rva, size)
            if not data.startswith(b"MZ"):
                continue
            image = pefile.PE(data=data, fast_load=True)
            expected = 0x8664 if set_name.endswith("64") else self.machine
            with self.subTest(blob=resource_id, set=set_name):
                self.assertEqual(image.FILE_HEADER.Machine, expected)

    def test_exact_text_blobs(self):
        blobs = self.res.get(256, {})
        def data(resource_id):
            lang, size, rva = blobs[resource_id][0]
            return self.pe.get_data(rva, size)
        self.assertEqual(data(146), b"test")
        self.assertEqual(data(159),
                         b'pref("dom.ipc.plugins.enabled.npkeywarden.dll", false); ')
        ini = data(151)
        self.assertEqual(len(ini), 396)
        lines = ini.split(b"\r\n")
        self.assertEqual(len(lines), 11)
        self.assertEqual(lines[-1], b"")
        self.assertEqual(lines[0], b"[IEADRESS]")
        self.assertTrue(lines[1].startswith(b"URL = https://") and lines[1].endswith(b"/perbank"))
        self.assertTrue(lines[4].startswith(b"ENT_URL_MACAU = ") and
                        lines[4].endswith(b"/corporbank_mo"))
        self.assertEqual(lines[5], b"[OPEN]")
        self.assertEqual(lines[6].decode("gbk"), "OpenFlag =1 ;0:不弹IE; 1:弹IE")

    def test_size_beyond_the_payload(self):
        beyond = len(self.data) - payload_size()
        table = ", ".join(f"{name} {section.SizeOfRawData:,}" for name, section in self.sections)
        resources_by_type = ", ".join(
            f"{kind} {sum(e[1] for entries in names.values() for e in entries):,}"
            for kind, names in sorted(self.res.items(), key=lambda item: str(item[0])))
        print(f"\n{os.path.relpath(self.path, ROOT)}: {len(self.data):,} bytes, {beyond:,} beyond "
              f"the {payload_size():,}-byte payload\n  sections: {table}\n"
              f"  resources by type: {resources_by_type}", file=sys.stderr)
        if self.size_goal is not None:
            self.assertLessEqual(beyond, self.size_goal,
                                 f"the image adds {beyond:,} bytes to its payload")

    def test_no_debug_section_and_no_symbols(self):
        names = [name for name, _ in self.sections]
        self.assertEqual([n for n in names if n.startswith((".debug", ".zdebug"))], [], names)
        self.assertEqual(self.pe.FILE_HEADER.NumberOfSymbols, 0)

    def test_debug_link_names_the_debug_file_beside_it(self):
        links = [section for name, section in self.sections if name == ".gnu_debuglink"]
        self.assertEqual(len(links), 1, "no debug link")
        link = links[0].get_data()[:links[0].Misc_VirtualSize]
        name = link[:link.index(b"\0")].decode()
        (crc,) = struct.unpack_from("<I", link, (len(name) + 4) & ~3)
        self.assertEqual(name, "DUDiRezaSetup.debug")
        debug = os.path.join(os.path.dirname(self.path), name)
        with open(debug, "rb") as f:
            self.assertEqual(zlib.crc32(f.read()), crc, f"{debug} is not the file the link names")

    def test_debug_file_gives_the_source_line_of_an_address(self):
        # What reading a crash needs: an address of the image answered with
        # the function's source file and line.
        debug = os.path.join(os.path.dirname(self.path), "DUDiRezaSetup.debug")
        symbols = subprocess.run([self.tools + "nm", debug], capture_output=True, text=True,
                                 check=True).stdout
        match = re.search(r"^([0-9a-f]+) T _?WinMain(@16)?$", symbols, re.M)
        self.assertIsNotNone(match, "WinMain is not among the debug file's symbols")
        line = subprocess.run([self.tools + "addr2line", "-e", debug, "0x" + match.group(1)],
                              capture_output=True, text=True, check=True).stdout.strip()
        self.assertRegex(line, r"^/dudireza/ui/app_main\.cpp:[1-9][0-9]*$")

    def test_no_folder_of_the_build_machine(self):
        debug = os.path.join(os.path.dirname(self.path), "DUDiRezaSetup.debug")
        with open(debug, "rb") as f:
            debug_data = f.read()
        for what, data in (("image", self.data), ("debug file", debug_data)):
            with self.subTest(what):
                self.assertNotIn(ROOT.encode(), data)

    def test_checksum_and_alignment(self):
        self.assertEqual(self.pe.OPTIONAL_HEADER.CheckSum, self.pe.generate_checksum())
        self.assertEqual(len(self.data) % 8, 0)

    def test_resources_start_on_a_page_of_the_file(self):
        # The payload is mapped from the file, not read into private memory,
        # by a loader that maps page-aligned sections (Wine); the sections
        # before and after it keep their places in memory and their bytes.
        (rsrc,) = [section for name, section in self.sections if name == ".rsrc"]
        self.assertEqual(rsrc.PointerToRawData % 0x1000, 0)
        self.assertEqual(rsrc.VirtualAddress,
                         self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[2].VirtualAddress)
        offsets = sorted((section.PointerToRawData, section.SizeOfRawData)
                         for _, section in self.sections if section.SizeOfRawData)
        for (start, size), (following, _) in zip(offsets, offsets[1:]):
            self.assertLessEqual(start + size, following, "sections overlap in the file")

    def test_skin_bitmaps_show_the_pictures_of_the_sources(self):
        bitmaps = self.res.get(RT_BITMAP, {})
        for number, file_name in bitmap_files().items():
            with self.subTest(bitmap=number, file=file_name):
                lang, size, rva = bitmaps[number][0]
                with open(os.path.join(IMAGES, file_name), "rb") as f:
                    source = skin_bitmaps.read_pixels(f.read())
                self.assertEqual(skin_bitmaps.read_pixels(self.pe.get_data(rva, size)), source)

    def test_user_interface_resources(self):
        self.assertIn(102, self.res.get(RT_DIALOG, {}))
        self.assertIn(106, self.res.get(RT_DIALOG, {}))
        bitmaps = self.res.get(RT_BITMAP, {})
        for number in (199, 200, 201, 202, 203, 205, 206, 207, 208, 209, 210, 212):
            self.assertIn(number, bitmaps)
        self.assertIn(120, self.res.get(RT_GROUP_ICON, {}))


class ProductX86(ProductImage, unittest.TestCase):
    path = os.path.join(ROOT, "out", "x86", "DUDiRezaSetup.exe")
    machine = 0x14C
    arch = "x86"
    tools = "i686-w64-mingw32-"
    symbol_prefix = "_"
    size_goal = PRODUCT_SIZE_GOAL
    # DYNAMIC_BASE | NX_COMPAT | NO_SEH | TERMINAL_SERVER_AWARE
    dll_characteristics = 0x0040 | 0x0100 | 0x0400 | 0x8000

    def test_no_exception_handler_of_its_own(self):
        # The image declares that it has no SEH handlers (NO_SEH), so Windows
        # runs none in it. Registering one means writing the head of the
        # thread's handler chain, fs:[0]: no instruction of the image may.
        # (The crash handler is an unhandled-exception filter, which Windows'
        # own handler calls.)
        writes = [line for line in self.code() if re.search(r",\s*%fs:0x0\s*$", line)]
        self.assertEqual(writes, [])
        self.assertIn("SetUnhandledExceptionFilter", self.imported_names())

    def test_data_execution_prevention_kept(self):
        # SetProcessDEPPolicy is found at run time (Windows before XP SP3
        # lacks it), by its name.
        self.assertIn(b"SetProcessDEPPolicy\0", self.data)


class WineBuildX64(ProductImage, unittest.TestCase):
    path = os.path.join(ROOT, "out", "x64", "DUDiRezaSetup.exe")
    machine = 0x8664
    arch = "amd64"
    tools = "x86_64-w64-mingw32-"
    # HIGH_ENTROPY_VA | DYNAMIC_BASE | NX_COMPAT | TERMINAL_SERVER_AWARE
    dll_characteristics = 0x0020 | 0x0040 | 0x0100 | 0x8000

    def test_whole_address_space_for_randomisation(self):
        # 64-bit randomisation places the image anywhere in the address space
        # only when the image takes addresses above 2 GB.
        self.assertTrue(self.pe.FILE_HEADER.Characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE)


if __name__ == "__main__":
    unittest.main()
