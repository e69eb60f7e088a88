// The registry as the plan sees it: the machine's keys and values under what
// the plan made, set and deleted. Keys are named as the registry keeps them
// (on 64-bit Windows the 32-bit view of HKLM\SOFTWARE under
// SOFTWARE\Wow6432Node); a key or value is read from the machine the first
// time the plan meets it, and never changed there.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/binding.h"
#include "platform/plan/plan_common.h"
#include "platform/plan/plan_record.h"

namespace plan {

class PlannedRegistry {
  public:
    PlannedRegistry(os::Binding& next, Recorder& record, HandleNumbers& handles,
                    bool is64BitWindows);
    ~PlannedRegistry();
    PlannedRegistry(const PlannedRegistry&) = delete;
    PlannedRegistry& operator=(const PlannedRegistry&) = delete;

    // Keys (planned_registry_keys.cpp)
    LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
    LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result);
    LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                         REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                         LPDWORD disposition);
    LONG RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD reserved,
                          LPDWORD subKeys, LPDWORD maxSubKeyLen, LPDWORD maxClassLen,
                          LPDWORD values, LPDWORD maxValueNameLen, LPDWORD maxValueLen,
                          LPDWORD securityDescriptorSize, PFILETIME lastWrite);
    LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                       LPSTR keyClass, LPDWORD classSize, PFILETIME lastWrite);
    LONG RegDeleteKeyA(HKEY key, LPCSTR subKey);
    LONG RegDeleteKeyExA(HKEY key, LPCSTR subKey, REGSAM access, DWORD reserved);
    LONG RegCloseKey(HKEY key);

    // Values (planned_registry_values.cpp)
    LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                        DWORD size);
    LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                          LPDWORD size);
    LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                          LPDWORD size);
    LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                        DWORD size);
    LONG RegDeleteValueA(HKEY key, LPCSTR name);

    // A value the plan writes itself, not through a key the run opened (the
    // restart list, which MoveFileEx keeps): its data now (empty where there
    // is none), and its new data, the key made where it was missing.
    std::vector<BYTE> PlannedData(const std::string& key, const std::string& name);
    void PlaceValue(const std::string& key, const std::string& name, DWORD type,
                    const std::vector<BYTE>& data);

    std::vector<KeyOutcome> KeyOutcomes() const;
    std::vector<ValueOutcome> ValueOutcomes() const;

  private:
    struct PlannedKey {
        std::string path;
        bool existedBefore = false;
        bool exists = false;
    };
    struct PlannedValue {
        std::string key;
        std::string name;
        bool existedBefore = false;
        DWORD typeBefore = 0;
        std::vector<BYTE> dataBefore;
        bool exists = false;
        DWORD type = 0;
        std::vector<BYTE> data;
    };
    struct KeyHandle {
        std::string path;
        bool writable = false;
    };

    std::string Fold(const std::string& text) const { return plan::Fold(next_, text); }
    static bool IsPredefined(HKEY key);
    static std::string BelowRoot(const std::string& path);
    std::string RootName(HKEY root) const;
    bool ResolveKey(HKEY parent, const char* subKey, REGSAM access, std::string* path) const;
    PlannedKey& TouchKey(const std::string& path);
    bool KeyExists(const std::string& path);
    PlannedValue& TouchValue(const std::string& key, const std::string& name);
    HKEY OpenReal(const std::string& path, REGSAM access) const;
    HKEY OpenExisting(const std::string& path, REGSAM access);
    HKEY NewKeyHandle(const std::string& path, bool writable);
    KeyHandle* FindKeyHandle(HKEY key);
    bool HasSubkeys(const std::string& path);
    LONG DeleteKey(HKEY key, LPCSTR subKey, REGSAM access);
    LONG QueryValue(HKEY key, const std::string& name, LPDWORD type, LPBYTE data, LPDWORD size,
                    bool wide);
    LONG SetValue(HKEY key, const std::string& name, DWORD type, const BYTE* data, DWORD size);

    os::Binding& next_;
    Recorder& record_;
    HandleNumbers& handles_;
    const bool is64BitWindows_;
    std::map<std::string, std::unique_ptr<PlannedKey>> keys_;      // by folded path
    std::map<std::string, std::unique_ptr<PlannedValue>> values_;  // by folded "key\nname"
    std::map<uintptr_t, std::unique_ptr<KeyHandle>> keyHandles_;
};

}  // namespace plan
