// The Windows types, constants and structures that the setup logic names, for
// builds away from Windows (the simulated machine of the unit tests). Values
// are Windows' own; layouts only need to hold what the logic reads and writes.
#pragma once

#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK
// Fixed-size name fields below, such as cFileName and szExeFile, hold at most MAX_PATH characters
// including the terminating zero, so a full path needs a buffer of at least MAX_PATH + 1 bytes.
#define MAX_PATH 260

// BOOL is an int, not bool: any nonzero value counts as true, so a result should be tested against
// FALSE or for nonzero, never compared with TRUE.
typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
// DWORD, LONG and ULONG are pinned to exactly 32 bits through the <cstdint> types, because plain
// long and unsigned long are 64 bits wide on common 64-bit builds away from Windows.
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef unsigned int UINT;
typedef int INT;
typedef uint16_t LANGID;
typedef int32_t HRESULT;
// These pointer-sized integers come from intptr_t and uintptr_t, so WPARAM, LPARAM and LRESULT can
// carry a pointer or handle unchanged on both 32-bit and 64-bit builds.
typedef intptr_t INT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t UINT_PTR;
typedef uintptr_t ULONG_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef DWORD* LPDWORD;
typedef DWORD* PDWORD;
typedef BYTE* LPBYTE;
typedef UINT* PUINT;
typedef BOOL* PBOOL;
typedef BOOL* LPBOOL;
typedef void* LPVOID;
typedef void* PVOID;
typedef const void* LPCVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
// wchar_t may be wider than Windows' 16 bits away from Windows, so any byte count of wide text has
// to be computed as characters times sizeof(WCHAR).
typedef wchar_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef WCHAR* LPWCH;
typedef DWORD REGSAM;
typedef WORD SECURITY_DESCRIPTOR_CONTROL;
typedef DWORD SECURITY_INFORMATION;
typedef ULONG_PTR HCRYPTPROV_LEGACY;
typedef DWORD COLORREF;

typedef void* HANDLE;
typedef HANDLE* PHANDLE;
// Each handle kind is a pointer to its own incomplete struct, which is never defined, so an HKEY
// cannot be passed where an HWND is expected without a cast, while a plain HANDLE converts from
// any of them.
typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef struct HWND__* HWND;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HRSRC__* HRSRC;
typedef HANDLE HGLOBAL;
typedef HANDLE HLOCAL;
typedef struct SC_HANDLE__* SC_HANDLE;
typedef void* HCERTSTORE;
// FARPROC only carries an address; it has to be cast to the procedure's real signature before it
// is called.
typedef INT_PTR (*FARPROC)();
typedef BOOL (*WNDENUMPROC)(HWND, LPARAM);
typedef void (*TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

#define TRUE 1
#define FALSE 0

// Errors
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_INVALID_NAME 123
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_SERVICE_DOES_NOT_EXIST 1060L
#define ERROR_NOT_FOUND 1168L
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#define ERROR_NOT_SAME_DEVICE 17L
#define ERROR_DIRECTORY 267L
#define ERROR_SERVICE_NOT_ACTIVE 1062L
#define CRYPT_E_NOT_FOUND ((DWORD)0x80092004L)
#define ERROR_BAD_EXE_FORMAT 193L
#define ERROR_HANDLE_DISK_FULL 39L
#define ERROR_WRITE_FAULT 29L
#define ERROR_DISK_FULL 112L
#define ERROR_NOT_READY 21L
#define ERROR_NO_TOKEN 1008L
#define ERROR_PRIVILEGE_NOT_HELD 1314L
#define ERROR_SERVICE_ALREADY_RUNNING 1056L
#define ERROR_INVALID_OWNER 1307L
#define S_OK ((HRESULT)0)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_ACCESSDENIED ((HRESULT)0x80070005L)
// Win32 error codes become HRESULTs. ERROR_ACCESS_DENIED, 5, becomes 0x80070005, the same value as
// E_ACCESSDENIED. ERROR_SUCCESS, 0, stays 0, which is S_OK, and a value that is already zero or
// negative as an HRESULT passes through unchanged.
#define HRESULT_FROM_WIN32(error) \
    ((HRESULT)(error) <= 0 ? (HRESULT)(error) : (HRESULT)(((error)&0x0000FFFF) | 0x80070000))
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define ERROR_KEY_DELETED 1018L
#define ERROR_BUFFER_OVERFLOW 111L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
// Success is decided by the sign alone: S_OK and any positive code succeed, while a code with the
// top bit set, such as E_FAIL, is negative and fails.
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

// Registry
#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define DELETE 0x00010000L
#define WRITE_DAC 0x00040000L
#define WRITE_OWNER 0x00080000L
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
// The WOW64 flags are ORed into a key's access mask to pick the 64-bit or 32-bit view of the
// registry.
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_OPTION_NON_VOLATILE 0
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2

// Files
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
// With every bit set, this value cannot be a real set of attributes. TraceWipe's FileIsGone
// compares against it and then reads GetLastError for 2 or 3 to tell "gone" apart from other
// failures.
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define FILE_ATTRIBUTE_READONLY 0x01
#define FILE_ATTRIBUTE_HIDDEN 0x02
#define FILE_ATTRIBUTE_SYSTEM 0x04
#define FILE_ATTRIBUTE_DIRECTORY 0x10
#define FILE_ATTRIBUTE_ARCHIVE 0x20
// TraceWipe sets this attribute before it calls DeleteFileA, which clears a read-only flag that
// would otherwise make the deletion fail.
#define FILE_ATTRIBUTE_NORMAL 0x80
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_APPEND_DATA 0x0004
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define FILE_SHARE_READ 1
#define FILE_SHARE_WRITE 2
#define FILE_SHARE_DELETE 4
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define TRUNCATE_EXISTING 5
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define MOVEFILE_REPLACE_EXISTING 0x1
#define MOVEFILE_COPY_ALLOWED 0x2
// With a null target, the file or empty folder is queued for deletion at the next restart.
// TraceWipe queues the file first and its folder after it.
#define MOVEFILE_DELAY_UNTIL_REBOOT 0x4

// A 64-bit count split into two halves, combined as high shifted left by 32 plus low. The
// structure may not be 8-byte aligned, so it is not read through a uint64_t pointer.
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _SYSTEMTIME {
    WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
} SYSTEMTIME, *LPSYSTEMTIME;

// cFileName holds only the entry's name, without its folder, and the size is nFileSizeHigh shifted
// left by 32 plus nFileSizeLow.
typedef struct _WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    char cFileName[MAX_PATH];
    char cAlternateFileName[14];
} WIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;

typedef struct _OVERLAPPED* LPOVERLAPPED;
typedef LONG* PLONG;
typedef BYTE BOOLEAN;

// The volume serial number together with both file index halves identifies one file, so two paths
// that match on all three refer to the same file; nNumberOfLinks counts its hard links.
typedef struct _BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION, *LPBY_HANDLE_FILE_INFORMATION;
#define FILE_ATTRIBUTE_REPARSE_POINT 0x400
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000
#define FILE_LIST_DIRECTORY 0x0001
#define FILE_READ_DATA 0x0001
#define FILE_WRITE_DATA 0x0002
#define FILE_EXECUTE 0x0020
#define FILE_READ_ATTRIBUTES 0x0080
#define READ_CONTROL 0x00020000L
#define FILE_BEGIN 0
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define FILE_WRITE_EA 0x0010
#define FILE_DELETE_CHILD 0x0040
#define FILE_WRITE_ATTRIBUTES 0x0100
#define GENERIC_EXECUTE 0x20000000u
#define FILE_GENERIC_WRITE 0x120116

// The native layer's files (ntdll): an entry opened or made relative to a
// folder held open, and a file's information set through its handle.
typedef LONG NTSTATUS;
typedef uint16_t USHORT;
typedef WCHAR* PWSTR;
typedef DWORD ACCESS_MASK;
// QuadPart is a 64-bit view of the same storage as LowPart and HighPart; HighPart is signed,
// LowPart is not.
typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    int64_t QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;
// The text is not zero-terminated and Length counts bytes: a name of 5 characters has Length 10
// where WCHAR is 2 bytes, and MaximumLength is the capacity of Buffer in bytes.
typedef struct _UNICODE_STRING {
    USHORT Length;  // bytes, without a terminating zero
    USHORT MaximumLength;
    PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
// Length has to be set to sizeof(OBJECT_ATTRIBUTES). A non-null RootDirectory makes ObjectName
// relative to that open folder.
typedef struct _OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;
typedef struct _IO_STATUS_BLOCK {
    union {
        NTSTATUS Status;
        PVOID Pointer;
    };
    ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;
typedef enum _FILE_INFORMATION_CLASS {
    FileBasicInformation = 4,
    FileRenameInformation = 10,
    FileDispositionInformation = 13
} FILE_INFORMATION_CLASS;
typedef struct _FILE_BASIC_INFORMATION {
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    ULONG FileAttributes;
} FILE_BASIC_INFORMATION;
// The structure is variable-length: FileName runs past its declared single element, so the
// allocation needs the offset of FileName plus FileNameLength bytes, and the name is not
// zero-terminated.
typedef struct _FILE_RENAME_INFORMATION {
    BOOLEAN ReplaceIfExists;
    HANDLE RootDirectory;
    ULONG FileNameLength;  // bytes
    WCHAR FileName[1];
} FILE_RENAME_INFORMATION;
// Setting DoDeleteFile to TRUE through a handle opened with DELETE access marks the file, which is
// removed once its last handle closes.
typedef struct _FILE_DISPOSITION_INFORMATION {
    BOOLEAN DoDeleteFile;
} FILE_DISPOSITION_INFORMATION;
#define OBJ_CASE_INSENSITIVE 0x00000040L
#define FILE_OPEN 0x00000001
#define FILE_CREATE 0x00000002
#define FILE_DIRECTORY_FILE 0x00000001
#define FILE_SYNCHRONOUS_IO_NONALERT 0x00000020
#define FILE_NON_DIRECTORY_FILE 0x00000040
#define FILE_OPEN_FOR_BACKUP_INTENT 0x00004000
#define FILE_OPEN_REPARSE_POINT 0x00200000

// dwOSVersionInfoSize has to be set to sizeof(OSVERSIONINFOA) before the structure is passed in.
typedef struct _OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char szCSDVersion[128];
} OSVERSIONINFOA, *LPOSVERSIONINFOA;
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2

// Shell folders and notifications
#define CSIDL_COMMON_PROGRAMS 0x0017
#define CSIDL_COMMON_DESKTOPDIRECTORY 0x0019
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_PROGRAM_FILES 0x0026
#define SHCNE_UPDATEDIR 0x00001000L
#define SHCNF_PATHA 0x0001
#define SHCNF_FLUSH 0x1000

// Resources
#define MAKEINTRESOURCEA(i) ((LPSTR)(ULONG_PTR)((WORD)(i)))
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)

// Security
typedef struct _SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
} SID_IDENTIFIER_AUTHORITY, *PSID_IDENTIFIER_AUTHORITY;
typedef void* PSID;
typedef struct _ACL {
    BYTE AclRevision;
    BYTE Sbz1;
    WORD AclSize;
    WORD AceCount;
    WORD Sbz2;
} ACL, *PACL;
// SidStart is only the first DWORD of the SID, which continues past the end of the structure, so
// the ACE's size is sizeof(ACCESS_ALLOWED_ACE) minus sizeof(DWORD) plus the SID's length.
typedef struct _ACCESS_ALLOWED_ACE {
    struct {
        BYTE AceType;
        BYTE AceFlags;
        WORD AceSize;
    } Header;
    DWORD Mask;
    DWORD SidStart;
} ACCESS_ALLOWED_ACE;
// This is the absolute form of a security descriptor, with its owner, group and ACLs held as
// pointers to separate storage.
typedef struct _SECURITY_DESCRIPTOR {
    BYTE Revision;
    BYTE Sbz1;
    SECURITY_DESCRIPTOR_CONTROL Control;
    PSID Owner;
    PSID Group;
    PACL Sacl;
    PACL Dacl;
} SECURITY_DESCRIPTOR, *PSECURITY_DESCRIPTOR;
typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
typedef struct _SID_AND_ATTRIBUTES {
    PSID Sid;
    DWORD Attributes;
} SID_AND_ATTRIBUTES;
typedef struct _TOKEN_USER {
    SID_AND_ATTRIBUTES User;
} TOKEN_USER;
typedef struct _TOKEN_OWNER {
    PSID Owner;
} TOKEN_OWNER;
typedef enum _TOKEN_INFORMATION_CLASS {
    TokenUser = 1,
    TokenOwner = 4,
    TokenSessionId = 12
} TOKEN_INFORMATION_CLASS;
typedef enum _SECURITY_IMPERSONATION_LEVEL {
    SecurityAnonymous,
    SecurityIdentification,
    SecurityImpersonation,
    SecurityDelegation
} SECURITY_IMPERSONATION_LEVEL;
typedef enum _TOKEN_TYPE { TokenPrimary = 1, TokenImpersonation } TOKEN_TYPE;
#define TOKEN_ASSIGN_PRIMARY 0x0001
#define TOKEN_DUPLICATE 0x0002
#define TOKEN_ADJUST_DEFAULT 0x0080
#define TOKEN_ADJUST_SESSIONID 0x0100
#define SECURITY_DESCRIPTOR_REVISION 1
#define ACL_REVISION 2
#define SECURITY_DESCRIPTOR_MIN_LENGTH 40
#define SECURITY_NT_AUTHORITY \
    {                         \
        { 0, 0, 0, 0, 0, 5 }  \
    }
#define SECURITY_AUTHENTICATED_USER_RID 11
#define SECURITY_LOCAL_SYSTEM_RID 18
#define SECURITY_BUILTIN_DOMAIN_RID 32
#define DOMAIN_ALIAS_RID_ADMINS 544
#define OWNER_SECURITY_INFORMATION 0x1
#define DACL_SECURITY_INFORMATION 0x4
// Passing this bit when a DACL is set stops the object from inheriting entries from its parent.
#define PROTECTED_DACL_SECURITY_INFORMATION 0x80000000u
#define SE_DACL_PROTECTED 0x1000
#define OBJECT_INHERIT_ACE 0x1
#define CONTAINER_INHERIT_ACE 0x2
#define TOKEN_QUERY 0x0008
#define FILE_GENERIC_READ 0x120089
#define FILE_GENERIC_EXECUTE 0x1200A0
#define FILE_ALL_ACCESS 0x1F01FF

// Processes
#define TH32CS_SNAPPROCESS 0x00000002
#define PROCESS_TERMINATE 0x0001
#define SYNCHRONIZE 0x00100000L
// INFINITE and WAIT_FAILED share the all-ones value: INFINITE is passed in as a timeout, while
// WAIT_FAILED comes back as a wait result.
#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 0
#define WAIT_TIMEOUT 258
#define WAIT_FAILED 0xFFFFFFFF
#define NORMAL_PRIORITY_CLASS 0x20
#define CREATE_UNICODE_ENVIRONMENT 0x400
#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define DRIVE_REMOTE 4
#define DRIVE_CDROM 5
#define DRIVE_RAMDISK 6
#define STARTF_USESHOWWINDOW 0x1
#define LOGON_WITH_PROFILE 0x1
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
#define STARTF_FORCEOFFFEEDBACK 0x80
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5
#define SEE_MASK_NOCLOSEPROCESS 0x40
#define SEE_MASK_FLAG_NO_UI 0x400

// dwSize has to be set to sizeof(PROCESSENTRY32) before the first entry is read from a snapshot.
typedef struct tagPROCESSENTRY32 {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    ULONG_PTR th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    LONG pcPriClassBase;
    DWORD dwFlags;
    char szExeFile[MAX_PATH];
} PROCESSENTRY32, *LPPROCESSENTRY32;

// cb must equal sizeof(STARTUPINFOA), and wShowWindow is read only when dwFlags contains
// STARTF_USESHOWWINDOW.
typedef struct _STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

typedef struct _STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

// A process start returns both hProcess and hThread open, and each of them has to be closed by the
// caller.
typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// Services
#define SC_MANAGER_ALL_ACCESS 0xF003F
#define SERVICE_START 0x0010
#define SERVICE_STOP 0x0020
#define SERVICE_QUERY_STATUS 0x0004
#define SERVICE_CONTROL_STOP 1
#define SERVICE_STOPPED 1
#define SERVICE_START_PENDING 2
#define SERVICE_STOP_PENDING 3
#define SERVICE_RUNNING 4
// dwCurrentState takes one of the SERVICE_STOPPED to SERVICE_RUNNING values. While a start or stop
// is pending, dwCheckPoint and dwWaitHint show how long to keep polling.
typedef struct _SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
} SERVICE_STATUS, *LPSERVICE_STATUS;

// Window messages
#define WM_DESTROY 0x0002
#define WM_CLOSE 0x0010
#define WM_COMMAND 0x0111
#define WM_TIMER 0x0113
#define WM_USER 0x0400

// Message boxes
#define MB_OK 0x0
#define MB_OKCANCEL 0x1
#define MB_ABORTRETRYIGNORE 0x2
#define MB_YESNOCANCEL 0x3
#define MB_YESNO 0x4
#define MB_RETRYCANCEL 0x5
#define MB_ICONHAND 0x10
#define MB_ICONERROR 0x10
#define MB_ICONQUESTION 0x20
#define MB_ICONEXCLAMATION 0x30
#define MB_ICONINFORMATION 0x40
#define MB_ICONASTERISK 0x40
// These are the values a message box returns for the button that was pressed.
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

// Code pages
#define CP_ACP 0
#define CP_UTF8 65001

// COM
typedef struct _GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
} GUID, IID, CLSID;
typedef const GUID& REFIID;
typedef const GUID& REFCLSID;
#define CLSCTX_INPROC_SERVER 0x1
#define COINIT_MULTITHREADED 0x0
#define STDMETHODCALLTYPE
typedef LPCWSTR LPCOLESTR;
// The virtual destructor lets a simulated object be deleted through this interface; these builds
// never exchange objects with real COM, so the virtual table needs no COM layout.
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;
// Only the methods that the setup logic calls are declared, each pure virtual, so any simulated
// shortcut object has to override all of them.
struct IShellLinkA : IUnknown {
    virtual HRESULT SetPath(LPCSTR path) = 0;
    virtual HRESULT SetWorkingDirectory(LPCSTR folder) = 0;
    virtual HRESULT SetShowCmd(int show) = 0;
    virtual HRESULT SetIconLocation(LPCSTR path, int index) = 0;
    virtual HRESULT GetPath(LPSTR path, int size, WIN32_FIND_DATAA* found, DWORD flags) = 0;
    virtual HRESULT GetWorkingDirectory(LPSTR folder, int size) = 0;
    virtual HRESULT GetIconLocation(LPSTR path, int size, int* index) = 0;
};
struct IPersistFile : IUnknown {
    virtual HRESULT Save(LPCWSTR path, BOOL remember) = 0;
    virtual HRESULT Load(LPCWSTR path, DWORD mode) = 0;
};
// With this flag, GetPath returns the stored path without expanding environment variables in it.
#define SLGP_RAWPATH 0x4
#define STGM_READ 0x00000000L
extern const CLSID CLSID_ShellLink;
extern const IID IID_IShellLinkA;
extern const IID IID_IPersistFile;

// Certificates
typedef struct _CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    void* pCertInfo;
    HCERTSTORE hCertStore;
} CERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;
typedef struct _CRYPT_KEY_PROV_INFO {
    LPWSTR pwszContainerName;
    LPWSTR pwszProvName;
    DWORD dwProvType;
    DWORD dwFlags;
    DWORD cProvParam;
    void* rgProvParam;
    DWORD dwKeySpec;
} CRYPT_KEY_PROV_INFO;
// Store providers are named by small integers cast to LPCSTR, the same packing that
// MAKEINTRESOURCEA uses.
#define CERT_STORE_PROV_SYSTEM_W ((LPCSTR)10)
#define CERT_STORE_PROV_MEMORY ((LPCSTR)2)
#define CERT_STORE_OPEN_EXISTING_FLAG 0x00004000
#define CERT_STORE_READONLY_FLAG 0x00008000
// This flag opens the current user's system stores rather than those of the local machine.
#define CERT_SYSTEM_STORE_CURRENT_USER 0x00010000
#define CERT_STORE_NO_CRYPT_RELEASE_FLAG 0x00000001
#define CERT_KEY_PROV_INFO_PROP_ID 2
#define AT_KEYEXCHANGE 1
#define AT_SIGNATURE 2
#define PROV_RSA_FULL 1
