// The seam's by-handle calls on the simulated machine, as Windows answers
// them: entries opened or made relative to a folder held open, renamed
// relative to it and deleted through their handles; what a copy over a file
// keeps; how the fault layer and the plan meet these calls.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/binding.h"
#include "platform/plan/plan_binding.h"
#include "platform/scoped.h"
#include "tests/machine/fault_binding.h"
#include "tests/machine/machine.h"

namespace {

// Made by the fixture's constructor; most tests hold it open and work relative to it.
const char kFolder[] = "C:\\Data\\Held";
// An owner SID string written into entries to see whether a copy keeps it.
const char kTeller[] = "S-1-5-21-1000-2000-3000-1002";

// What one NtCreateFile call returns; handle stays null when the open fails, so callers close it
// only when it is set.
struct Opened {
    NTSTATUS status;
    HANDLE handle;
};

// NtCreateFile of `name` relative to `root`.
Opened Open(HANDLE root, const std::wstring& name, ACCESS_MASK access, ULONG disposition,
            ULONG options, ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE,
            SECURITY_DESCRIPTOR* descriptor = nullptr) {
    // A writable copy, since UNICODE_STRING points at a non-const buffer; both lengths are in
    // bytes and there is no closing zero.
    std::wstring text = name;
    UNICODE_STRING unicode{static_cast<USHORT>(text.size() * sizeof(WCHAR)),
                           static_cast<USHORT>(text.size() * sizeof(WCHAR)), &text[0]};
    OBJECT_ATTRIBUTES attributes{};
    attributes.Length = sizeof attributes;
    attributes.RootDirectory = root;
    attributes.ObjectName = &unicode;
    attributes.Attributes = OBJ_CASE_INSENSITIVE;
    attributes.SecurityDescriptor = descriptor;
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    // SYNCHRONIZE and FILE_SYNCHRONOUS_IO_NONALERT are always added so the handle works with plain
    // ReadFile and WriteFile; a caller asking for neither still gets them.
    const NTSTATUS status = os::NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io,
                                             nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
                                             options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    return {status, handle};
}

NTSTATUS Rename(HANDLE file, HANDLE root, const std::wstring& name, bool replace) {
    // FILE_RENAME_INFORMATION ends in its name array, so the name's bytes are added to the struct
    // size; for "b.ini" that is 10 more bytes.
    std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFORMATION) + name.size() * sizeof(WCHAR));
    auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    info->ReplaceIfExists = replace;
    // With a root handle the new name is taken relative to that folder, not as a full path.
    info->RootDirectory = root;
    info->FileNameLength = static_cast<ULONG>(name.size() * sizeof(WCHAR));
    std::memcpy(info->FileName, name.data(), info->FileNameLength);
    IO_STATUS_BLOCK io{};
    return os::NtSetInformationFile(file, &io, info, static_cast<ULONG>(buffer.size()),
                                    FileRenameInformation);
}

// Marks the file for deletion through its handle; the deletion test below shows it goes only when
// the last handle closes.
NTSTATUS Dispose(HANDLE file) {
    FILE_DISPOSITION_INFORMATION info{};
    info.DoDeleteFile = TRUE;
    IO_STATUS_BLOCK io{};
    return os::NtSetInformationFile(file, &io, &info, sizeof info, FileDispositionInformation);
}

os::FileHandle HoldFolder(const char* path, DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE,
                          DWORD access = FILE_LIST_DIRECTORY | READ_CONTROL | SYNCHRONIZE) {
    // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileA open a folder, and FILE_FLAG_OPEN_REPARSE_POINT
    // opens a junction at the path itself rather than its target. The default sharing leaves out
    // deleting, so a folder held this way cannot be moved by path.
    return os::FileHandle(os::CreateFileA(path, access, share, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                          nullptr));
}

class ByHandleTest : public ::testing::Test {
  protected:
    ByHandleTest() { machine.AddFolder(kFolder); }
    // Clears any layer a test activated, so the next test starts on the plain machine even when an
    // ASSERT ended a test early.
    ~ByHandleTest() override { os::Activate(nullptr); }

    // A link (a junction, or a symbolic link to a file) at `path`.
    void AddLink(const std::string& path, const std::string& target, bool folder) {
        // The comma expression makes the folder first and then binds to its entry, since only
        // AddFile hands back the entry directly.
        sim::FileEntry& link =
            folder ? (machine.AddFolder(path), *machine.File(path)) : machine.AddFile(path);
        link.reparsePoint = true;
        link.reparseTarget = target;
    }

    sim::Machine machine;
};

TEST_F(ByHandleTest, ACopyOverAFileKeepsThatFilesOwnerAndListAsWindowsDoes) {
    machine.AddFile("C:\\Data\\source.dll", "new bytes");
    sim::FileEntry& existing = machine.AddFile("C:\\Data\\target.dll", "old bytes");
    existing.security.explicitDacl = true;
    existing.security.owner = kTeller;
    existing.security.aces = {{kTeller, FILE_ALL_ACCESS, 0}};

    // The first copy lands on an existing file with its own owner and list; the second makes a new
    // file for comparison.
    ASSERT_TRUE(os::CopyFileA("C:\\Data\\source.dll", "C:\\Data\\target.dll", FALSE));
    ASSERT_TRUE(os::CopyFileA("C:\\Data\\source.dll", "C:\\Data\\fresh.dll", FALSE));

    EXPECT_EQ(machine.Read("C:\\Data\\target.dll"), "new bytes");
    EXPECT_EQ(machine.File("C:\\Data\\target.dll")->security.owner, kTeller);
    EXPECT_EQ(machine.File("C:\\Data\\target.dll")->security.aces.size(), 1u);
    // A new file takes what its folder hands down.
    EXPECT_FALSE(machine.File("C:\\Data\\fresh.dll")->security.explicitDacl);
}

TEST_F(ByHandleTest, AnEntryRelativeToAHeldFolderStaysInThatFolderWhateverTakesItsPath) {
    // Deletion sharing is given here so the folder can be moved by path while held.
    os::FileHandle folder =
        HoldFolder(kFolder, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_TRUE(folder);
    // The folder moves away, and a junction to the system directory takes
    // its path: the handle goes with the folder, never through the link.
    ASSERT_TRUE(os::MoveFileExA(kFolder, "C:\\Data\\Moved", 0));
    AddLink(kFolder, "C:\\Windows\\system32", true);

    // Share 0 opens the new file alone, and FILE_OPEN_REPARSE_POINT keeps the open from following
    // any link at the name.
    const Opened made = Open(folder.Get(), L"new.ini", GENERIC_WRITE, FILE_CREATE,
                             FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, 0);
    ASSERT_EQ(made.status, os::kStatusSuccess);
    os::FileHandle file(made.handle);
    DWORD written = 0;
    ASSERT_TRUE(os::WriteFile(file.Get(), "bank", 4, &written, nullptr));

    // The write lands in the moved folder, the one the handle refers to.
    EXPECT_EQ(machine.Read("C:\\Data\\Moved\\new.ini"), "bank");
    EXPECT_FALSE(machine.Exists("C:\\Windows\\system32\\new.ini"));
}

TEST_F(ByHandleTest, OpeningsRelativeToAHeldFolderAnswerAsWindowsDoes) {
    machine.AddFile(std::string(kFolder) + "\\there.ini", "there");
    machine.AddFile("C:\\Data\\outside.txt", "outside");
    AddLink(std::string(kFolder) + "\\link.ini", "C:\\Data\\outside.txt", false);
    os::FileHandle folder = HoldFolder(kFolder);
    ASSERT_TRUE(folder);
    struct Case {
        const char* what;
        std::wstring name;
        ULONG disposition;
        ULONG options;
        NTSTATUS expected;
        ULONG error;  // RtlNtStatusToDosError of it
    };
    // Each case pairs an NTSTATUS with the DOS error it maps to, so both the native result and
    // what a Win32 caller sees are checked.
    const Case cases[] = {
        {"a new name is made", L"new.ini", FILE_CREATE, FILE_NON_DIRECTORY_FILE, os::kStatusSuccess,
         ERROR_SUCCESS},
        {"a name that is there is not made again", L"there.ini", FILE_CREATE,
         FILE_NON_DIRECTORY_FILE, os::kStatusObjectNameCollision, ERROR_ALREADY_EXISTS},
        {"a link at the name is a name that is there", L"link.ini", FILE_CREATE,
         FILE_OPEN_REPARSE_POINT, os::kStatusObjectNameCollision, ERROR_ALREADY_EXISTS},
        {"a missing name is not found", L"missing.ini", FILE_OPEN, 0, os::kStatusObjectNameNotFound,
         ERROR_FILE_NOT_FOUND},
        {"a way out of the folder is no name", L"..", FILE_OPEN, 0, os::kStatusObjectNameInvalid,
         ERROR_INVALID_NAME},
        {"nor is a path", L"..\\outside.txt", FILE_OPEN, 0, os::kStatusObjectNameInvalid,
         ERROR_INVALID_NAME},
        {"a file is no folder", L"there.ini", FILE_OPEN, FILE_DIRECTORY_FILE,
         os::kStatusNotADirectory, ERROR_DIRECTORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Opened opened = Open(folder.Get(), c.name, GENERIC_READ, c.disposition, c.options);
        EXPECT_EQ(opened.status, c.expected);
        EXPECT_EQ(os::RtlNtStatusToDosError(opened.status), c.error);
        // Only successful opens hand back a handle to close.
        if (opened.handle)
            os::CloseHandle(opened.handle);
    }
    // The link itself, or what it points to.
    BY_HANDLE_FILE_INFORMATION info{};
    // With FILE_OPEN_REPARSE_POINT the link itself is opened, so its attributes carry the reparse
    // flag.
    Opened link = Open(folder.Get(), L"link.ini", GENERIC_READ, FILE_OPEN, FILE_OPEN_REPARSE_POINT);
    ASSERT_EQ(link.status, os::kStatusSuccess);
    ASSERT_TRUE(os::GetFileInformationByHandle(link.handle, &info));
    EXPECT_TRUE(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    os::CloseHandle(link.handle);
    // Without the flag the open follows the link, and reading gives the target's bytes.
    link = Open(folder.Get(), L"link.ini", GENERIC_READ, FILE_OPEN, 0);
    ASSERT_EQ(link.status, os::kStatusSuccess);
    // One byte less than the buffer is read so the zeroed last byte keeps the text terminated for
    // EXPECT_STREQ.
    char read[16] = {0};
    DWORD count = 0;
    ASSERT_TRUE(os::ReadFile(link.handle, read, sizeof read - 1, &count, nullptr));
    EXPECT_STREQ(read, "outside");
    os::CloseHandle(link.handle);
}

TEST_F(ByHandleTest, AFolderMadeRelativeToAnotherTakesTheListGivenInTheSameCall) {
    os::FileHandle parent = HoldFolder("C:\\Data");
    ASSERT_TRUE(parent);
    // Administrators and SYSTEM full, owner Administrators, protected.
    std::vector<BYTE> admins = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
    std::vector<BYTE> system = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    // Room for the ACL header, each entry's 8 bytes of header and mask, and the two SIDs
    // themselves.
    std::vector<BYTE> acl(sizeof(ACL) + 2 * 8 + admins.size() + system.size());
    PACL list = reinterpret_cast<PACL>(acl.data());
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_TRUE(os::InitializeAcl(list, static_cast<DWORD>(acl.size()), ACL_REVISION));
    ASSERT_TRUE(os::AddAccessAllowedAceEx(list, ACL_REVISION, 3, FILE_ALL_ACCESS, admins.data()));
    ASSERT_TRUE(os::AddAccessAllowedAceEx(list, ACL_REVISION, 3, FILE_ALL_ACCESS, system.data()));
    ASSERT_TRUE(os::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(os::SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE));
    ASSERT_TRUE(os::SetSecurityDescriptorOwner(&descriptor, admins.data(), FALSE));
    // With the list protected, the new folder is expected to take no entries from C:\Data.
    ASSERT_TRUE(
        os::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED));

    // The descriptor travels in the create call itself, through OBJECT_ATTRIBUTES, and is not set
    // afterwards.
    const Opened made = Open(parent.Get(), L"Made", FILE_LIST_DIRECTORY | READ_CONTROL, FILE_CREATE,
                             FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &descriptor);
    ASSERT_EQ(made.status, os::kStatusSuccess);
    os::CloseHandle(made.handle);

    // Owner, protection and the count of two entries all come from the descriptor given in the
    // call.
    const sim::FileSecurity& security = machine.File("C:\\Data\\Made")->security;
    EXPECT_EQ(security.owner, "S-1-5-32-544");
    EXPECT_TRUE(security.protectedDacl);
    EXPECT_EQ(security.aces.size(), 2u);
}

TEST_F(ByHandleTest, ARenameByHandleAnswersAsWindowsDoes) {
    struct Case {
        const char* what;
        std::function<void(sim::Machine&)> shape;
        bool replace;
        NTSTATUS expected;
        const char* standsAtTarget;  // what the target holds afterwards
    };
    // The rename below uses only the bare name "DUDiReza.ini" relative to the held folder, which
    // has to resolve to this path.
    const std::string target = std::string(kFolder) + "\\DUDiReza.ini";
    const Case cases[] = {
        {"onto a free name", [](sim::Machine&) {}, false, os::kStatusSuccess, "new"},
        {"onto a file, replacing it", [&](sim::Machine& m) { m.AddFile(target, "old"); }, true,
         os::kStatusSuccess, "new"},
        {"onto a file, not replacing it", [&](sim::Machine& m) { m.AddFile(target, "old"); }, false,
         os::kStatusObjectNameCollision, "old"},
        {"onto a file another program holds",
         [&](sim::Machine& m) { m.AddFile(target, "old").locked = true; }, true,
         os::kStatusAccessDenied, "old"},
        {"onto a loaded file", [&](sim::Machine& m) { m.AddFile(target, "old").inUse = true; },
         true, os::kStatusAccessDenied, "old"},
        {"onto a link: the link goes, what it names stays",
         [&](sim::Machine& m) {
             // Only this case makes elsewhere.ini, which the check after the rename looks at.
             m.AddFile("C:\\Data\\elsewhere.ini", "elsewhere");
             sim::FileEntry& link = m.AddFile(target);
             link.reparsePoint = true;
             link.reparseTarget = "C:\\Data\\elsewhere.ini";
         },
         true, os::kStatusSuccess, "new"},
        {"onto a folder", [&](sim::Machine& m) { m.AddFolder(target); }, true,
         os::kStatusAccessDenied, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole file table is cleared and kFolder made again so no case sees another's
        // leftovers.
        machine.files.clear();
        machine.AddFolder(kFolder);
        c.shape(machine);
        os::FileHandle folder = HoldFolder(kFolder);
        // DELETE access is what a rename through the handle needs; share 0 keeps other opens out.
        Opened made = Open(folder.Get(), L"_@new.tmp", GENERIC_WRITE | DELETE, FILE_CREATE,
                           FILE_NON_DIRECTORY_FILE, 0);
        ASSERT_EQ(made.status, os::kStatusSuccess);
        os::FileHandle file(made.handle);
        DWORD written = 0;
        os::WriteFile(file.Get(), "new", 3, &written, nullptr);

        EXPECT_EQ(Rename(file.Get(), folder.Get(), L"DUDiReza.ini", c.replace), c.expected);

        // A failed rename leaves the old content; for the folder case the expected content is
        // empty.
        EXPECT_EQ(machine.Read(target), c.standsAtTarget);
        if (c.expected == os::kStatusSuccess) {
            EXPECT_FALSE(machine.Exists(std::string(kFolder) + "\\_@new.tmp"));
            // The handle went with the file.
            ASSERT_TRUE(os::WriteFile(file.Get(), "!", 1, &written, nullptr));
            // "new" written earlier plus "!" gives "new!", so the later write reached the renamed
            // file.
            EXPECT_EQ(machine.Read(target), "new!");
        }
        // Only the link case creates this file, and what the link named has to come through
        // unchanged.
        if (machine.Exists("C:\\Data\\elsewhere.ini")) {
            EXPECT_EQ(machine.Read("C:\\Data\\elsewhere.ini"), "elsewhere");
        }
    }
}

TEST_F(ByHandleTest, ARenameNeedsItsFolderOpenForAddingAndNothingOpenBelowAFolder) {
    machine.AddFile(std::string(kFolder) + "\\a.ini", "a");
    machine.AddFile("C:\\Data\\Other\\open.txt", "open");
    // Windows opens the folder a name goes into for adding (sharing reading
    // and writing): held without write sharing, or held for deleting, it
    // takes no new name.
    for (const DWORD extra : {DWORD(0), DWORD(DELETE)}) {
        // With extra 0 the folder is held sharing only reading; with DELETE it shares reading and
        // writing but holds delete access. Both have to block the rename.
        os::FileHandle folder =
            HoldFolder(kFolder, extra ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ,
                       FILE_LIST_DIRECTORY | SYNCHRONIZE | extra);
        ASSERT_TRUE(folder);
        // The file itself shares everything, so any violation comes from the folder handle.
        Opened file = Open(folder.Get(), L"a.ini", DELETE, FILE_OPEN, 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        ASSERT_EQ(file.status, os::kStatusSuccess);
        EXPECT_EQ(Rename(file.handle, folder.Get(), L"b.ini", false), os::kStatusSharingViolation);
        os::CloseHandle(file.handle);
    }

    // A folder with a file open inside does not move.
    os::FileHandle data = HoldFolder("C:\\Data");
    // Other is opened relative to C:\Data with DELETE, the access a rename by handle needs.
    Opened other = Open(data.Get(), L"Other", DELETE, FILE_OPEN, FILE_DIRECTORY_FILE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_EQ(other.status, os::kStatusSuccess);
    os::FileHandle inside(os::CreateFileA("C:\\Data\\Other\\open.txt", GENERIC_READ,
                                          FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    // While open.txt is held the folder's rename is refused; once it is closed the rename succeeds
    // and the file travels along.
    EXPECT_EQ(Rename(other.handle, data.Get(), L"Aside", false), os::kStatusAccessDenied);
    inside.Reset();
    EXPECT_EQ(Rename(other.handle, data.Get(), L"Aside", false), os::kStatusSuccess);
    EXPECT_EQ(machine.Read("C:\\Data\\Aside\\open.txt"), "open");
    os::CloseHandle(other.handle);
}

TEST_F(ByHandleTest, ADeletionThroughAHandleTakesEffectWhenItsLastHandleCloses) {
    machine.AddFile(std::string(kFolder) + "\\a.ini", "a");
    machine.AddFile(std::string(kFolder) + "\\read-only.ini", "r").attributes =
        FILE_ATTRIBUTE_READONLY;
    machine.AddFile("C:\\Windows\\system32\\kept.dll", "system");
    AddLink(std::string(kFolder) + "\\junction", "C:\\Windows\\system32", true);
    machine.AddFolder(std::string(kFolder) + "\\full");
    machine.AddFile(std::string(kFolder) + "\\full\\x", "x");
    os::FileHandle folder = HoldFolder(kFolder);
    const ULONG all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

    // Opened with FILE_OPEN_REPARSE_POINT, so a link at the name would be deleted as the link.
    Opened a = Open(folder.Get(), L"a.ini", DELETE, FILE_OPEN, FILE_OPEN_REPARSE_POINT, all);
    // A second handle that keeps the file alive after the first one closes.
    Opened second = Open(folder.Get(), L"a.ini", GENERIC_READ, FILE_OPEN, 0, all);
    ASSERT_EQ(Dispose(a.handle), os::kStatusSuccess);
    os::CloseHandle(a.handle);
    // Still there while a handle is open, but nobody opens it any more.
    EXPECT_TRUE(machine.Exists(std::string(kFolder) + "\\a.ini"));
    // New opens of a file marked for deletion fail with delete pending.
    EXPECT_EQ(Open(folder.Get(), L"a.ini", GENERIC_READ, FILE_OPEN, 0, all).status,
              os::kStatusDeletePending);
    os::CloseHandle(second.handle);
    EXPECT_FALSE(machine.Exists(std::string(kFolder) + "\\a.ini"));

    Opened readOnly =
        Open(folder.Get(), L"read-only.ini", DELETE, FILE_OPEN, FILE_OPEN_REPARSE_POINT, all);
    // A read-only file refuses the mark, and the status maps to ERROR_ACCESS_DENIED for Win32
    // callers.
    EXPECT_EQ(Dispose(readOnly.handle), os::kStatusCannotDelete);
    EXPECT_EQ(os::RtlNtStatusToDosError(os::kStatusCannotDelete), ERROR_ACCESS_DENIED);
    os::CloseHandle(readOnly.handle);

    Opened full = Open(folder.Get(), L"full", DELETE, FILE_OPEN, FILE_DIRECTORY_FILE, all);
    // A folder with an entry in it refuses the mark.
    EXPECT_EQ(Dispose(full.handle), os::kStatusDirectoryNotEmpty);
    os::CloseHandle(full.handle);

    // A junction goes as the link it is; what it names stays.
    Opened junction =
        Open(folder.Get(), L"junction", DELETE, FILE_OPEN, FILE_OPEN_REPARSE_POINT, all);
    ASSERT_EQ(Dispose(junction.handle), os::kStatusSuccess);
    os::CloseHandle(junction.handle);
    EXPECT_FALSE(machine.Exists(std::string(kFolder) + "\\junction"));
    EXPECT_EQ(machine.Read("C:\\Windows\\system32\\kept.dll"), "system");
}

TEST_F(ByHandleTest, TheFaultLayerCountsAndFailsTheChangesMadeThroughHandles) {
    os::FileHandle folder = HoldFolder(kFolder);
    sim::FaultBinding layer(os::DefaultBinding());
    // The second counted change is set to fail: below, the create is the first, the read-only open
    // is no change, and the rename is the second, so it is the one denied.
    layer.Arm(2, sim::Fault::AccessDenied);
    os::Activate(&layer);

    Opened made = Open(folder.Get(), L"new.ini", GENERIC_WRITE | DELETE, FILE_CREATE,
                       FILE_NON_DIRECTORY_FILE, 0);
    ASSERT_EQ(made.status, os::kStatusSuccess);
    // Only reading: no change.
    Opened read = Open(folder.Get(), L"new.ini", GENERIC_READ, FILE_OPEN, 0,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    EXPECT_EQ(read.status, os::kStatusSharingViolation);  // made without sharing
    EXPECT_EQ(Rename(made.handle, folder.Get(), L"DUDiReza.ini", true), os::kStatusAccessDenied);
    // The delete is the third change and goes through.
    EXPECT_EQ(Dispose(made.handle), os::kStatusSuccess);
    os::CloseHandle(made.handle);
    os::Activate(nullptr);

    // The denied rename is still listed, so the list counts attempts, not only successes.
    ASSERT_EQ(layer.Changes().size(), 3u);
    EXPECT_EQ(layer.Changes()[0].call, "NtCreateFile");
    EXPECT_EQ(layer.Changes()[0].target, std::string(kFolder) + "\\new.ini");
    EXPECT_EQ(layer.Changes()[1].call, "NtSetInformationFile(rename)");
    EXPECT_EQ(layer.Changes()[2].call, "NtSetInformationFile(delete)");
    EXPECT_FALSE(machine.Exists(std::string(kFolder) + "\\new.ini"));
    // The rename never happened and the deletion took effect on close, so neither name is left.
    EXPECT_FALSE(machine.Exists(std::string(kFolder) + "\\DUDiReza.ini"));
}

TEST_F(ByHandleTest, APlanRecordsWhatIsDoneThroughHandlesAndChangesNothing) {
    machine.AddFile(std::string(kFolder) + "\\DUDiReza.ini", "old");
    machine.AddFile(std::string(kFolder) + "\\stale.tmp", "stale");
    {
        plan::PlanBinding plan(os::DefaultBinding());
        os::Activate(&plan);
        os::FileHandle folder = HoldFolder(kFolder);
        ASSERT_TRUE(folder);
        Opened made = Open(folder.Get(), L"_@new.tmp", GENERIC_WRITE | DELETE, FILE_CREATE,
                           FILE_NON_DIRECTORY_FILE, 0);
        ASSERT_EQ(made.status, os::kStatusSuccess);
        DWORD written = 0;
        ASSERT_TRUE(os::WriteFile(made.handle, "new", 3, &written, nullptr));
        // The rename reports success although nothing changes on the machine.
        EXPECT_EQ(Rename(made.handle, folder.Get(), L"DUDiReza.ini", true), os::kStatusSuccess);
        os::CloseHandle(made.handle);
        Opened stale = Open(folder.Get(), L"stale.tmp", DELETE, FILE_OPEN,
                            FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        ASSERT_EQ(stale.status, os::kStatusSuccess);
        EXPECT_EQ(Dispose(stale.handle), os::kStatusSuccess);
        os::CloseHandle(stale.handle);
        // The folder handle is closed while the plan is still active, and the plan is removed
        // before the block ends, so no later call reaches a plan that is gone.
        folder.Reset();
        os::Activate(nullptr);

        std::vector<std::string> actions;
        for (const plan::Change& change : plan.Changes())
            actions.push_back(std::string(plan::ToString(change.kind)) + " " + change.target + " " +
                              change.detail);
        // The write and the rename come out as one write to the final name with its byte count;
        // the delete has an empty detail, hence its trailing space.
        EXPECT_EQ(actions,
                  (std::vector<std::string>{"write file C:\\Data\\Held\\DUDiReza.ini (3 bytes)",
                                            "delete file C:\\Data\\Held\\stale.tmp "}));
    }
    // The old content, the stale file and the absent temporary name together show nothing was
    // applied.
    EXPECT_EQ(machine.Read(std::string(kFolder) + "\\DUDiReza.ini"), "old");
    EXPECT_EQ(machine.Read(std::string(kFolder) + "\\stale.tmp"), "stale");
    EXPECT_FALSE(machine.Exists(std::string(kFolder) + "\\_@new.tmp"));
}

}  // namespace
