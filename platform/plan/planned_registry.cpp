// The planned registry's state: where a key lies, whether a key or value is
// there in the plan, the handles the run holds, and the outcome.
#include "platform/plan/planned_registry.h"

#include "platform/rules/redirection.h"

namespace plan {

namespace {

// Reads the root back from paths that RootName built. Anything without an HKCU or HKCR prefix
// counts as HKLM.
HKEY RootOf(const std::string& path) {
    if (StartsWithFolded(path, "HKCU\\") || path == "HKCU")
        return HKEY_CURRENT_USER;
    if (StartsWithFolded(path, "HKCR\\") || path == "HKCR")
        return HKEY_CLASSES_ROOT;
    return HKEY_LOCAL_MACHINE;
}

}  // namespace

PlannedRegistry::PlannedRegistry(os::Binding& next, Recorder& record, HandleNumbers& handles,
                                 bool is64BitWindows)
    : next_(next), record_(record), handles_(handles), is64BitWindows_(is64BitWindows) {}

PlannedRegistry::~PlannedRegistry() = default;

// Any other HKEY must be a handle that NewKeyHandle handed out, or ResolveKey rejects it.
bool PlannedRegistry::IsPredefined(HKEY key) {
    return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT;
}

// For example, "HKLM\SOFTWARE\A" gives "SOFTWARE\A", and "HKLM" alone gives "".
std::string PlannedRegistry::BelowRoot(const std::string& path) {
    const size_t cut = path.find('\\');
    return cut == std::string::npos ? "" : path.substr(cut + 1);
}

std::string PlannedRegistry::RootName(HKEY root) const {
    if (root == HKEY_CURRENT_USER)
        return "HKCU";
    if (root == HKEY_CLASSES_ROOT)
        return "HKCR";
    return "HKLM";
}

// The key's path as the registry keeps it: on 64-bit Windows a 32-bit view
// of HKLM\SOFTWARE lies under SOFTWARE\Wow6432Node (rules::Wow64KeyPath).
bool PlannedRegistry::ResolveKey(HKEY parent, const char* subKey, REGSAM access,
                                 std::string* path) const {
    std::string sub = subKey ? subKey : "";
    // Trailing backslashes are dropped, so "Software\A\" and "Software\A" resolve to the same
    // path.
    while (!sub.empty() && sub.back() == '\\')
        sub.pop_back();
    if (IsPredefined(parent)) {
        // The 32-bit view is mapped only for children of the predefined HKLM. Keys opened through
        // a held handle extend a path that was already mapped.
        if (is64BitWindows_ && parent == HKEY_LOCAL_MACHINE && !(access & KEY_WOW64_64KEY))
            sub = rules::Wow64KeyPath(sub);
        *path = RootName(parent) + (sub.empty() ? "" : "\\" + sub);
        return true;
    }
    auto found = keyHandles_.find(reinterpret_cast<uintptr_t>(parent));
    // A handle that is neither predefined nor handed out here cannot be resolved; the caller
    // decides the error.
    if (found == keyHandles_.end())
        return false;
    *path = found->second->path + (sub.empty() ? "" : "\\" + sub);
    return true;
}

HKEY PlannedRegistry::OpenReal(const std::string& path, REGSAM access) const {
    HKEY key = nullptr;
    // The path already carries any Wow6432Node part, so the 64-bit view keeps the machine from
    // redirecting it a second time.
    const REGSAM view = is64BitWindows_ ? KEY_WOW64_64KEY : 0;
    // Any failure, including denied access, reads as no key.
    if (next_.RegOpenKeyExA(RootOf(path), BelowRoot(path).c_str(), 0, access | view, &key) !=
        ERROR_SUCCESS) {
        return nullptr;
    }
    return key;
}

// The machine's own key under a path, asked only of keys that were there
// before the run: asking for one the plan made would fail and be logged.
HKEY PlannedRegistry::OpenExisting(const std::string& path, REGSAM access) {
    return TouchKey(path).existedBefore ? OpenReal(path, access) : nullptr;
}

PlannedRegistry::PlannedKey& PlannedRegistry::TouchKey(const std::string& path) {
    // Keys are kept by folded path, so differently cased names share one entry.
    const std::string folded = Fold(path);
    auto found = keys_.find(folded);
    if (found != keys_.end())
        return *found->second;
    auto key = std::make_unique<PlannedKey>();
    key->path = path;
    // Existence on the machine is checked once, on first touch, with read access; a key that
    // cannot be read counts as absent from then on.
    if (HKEY real = OpenReal(path, KEY_READ)) {
        key->existedBefore = key->exists = true;
        next_.RegCloseKey(real);
    }
    PlannedKey& result = *key;
    keys_.emplace(folded, std::move(key));
    return result;
}

bool PlannedRegistry::KeyExists(const std::string& path) {
    // A bare root always exists.
    if (BelowRoot(path).empty())
        return true;
    // A key whose parent went is gone with it.
    const size_t cut = path.rfind('\\');
    // Only the direct parent is checked, and only when it has an entry already. For example,
    // "HKLM\A\B" is gone if the entry for "HKLM\A" has exists set to false.
    if (cut != std::string::npos && !BelowRoot(path.substr(0, cut)).empty()) {
        const auto parent = keys_.find(Fold(path.substr(0, cut)));
        if (parent != keys_.end() && !parent->second->exists)
            return false;
    }
    return TouchKey(path).exists;
}

PlannedRegistry::PlannedValue& PlannedRegistry::TouchValue(const std::string& key,
                                                           const std::string& name) {
    // The newline separates key from name; ValueOutcomes splits at the first one to find the key's
    // entry.
    const std::string folded = Fold(key) + "\n" + Fold(name);
    auto found = values_.find(folded);
    if (found != values_.end())
        return *found->second;
    auto value = std::make_unique<PlannedValue>();
    value->key = key;
    value->name = name;
    if (HKEY real = OpenExisting(key, KEY_QUERY_VALUE)) {
        DWORD type = 0;
        DWORD size = 0;
        // The first query learns the size and the second reads the data. If the second fails, the
        // value counts as absent before the run.
        if (next_.RegQueryValueExA(real, name.c_str(), nullptr, &type, nullptr, &size) ==
            ERROR_SUCCESS) {
            std::vector<BYTE> data(size);
            if (next_.RegQueryValueExA(real, name.c_str(), nullptr, &type, data.data(), &size) ==
                ERROR_SUCCESS) {
                // The second query may report fewer bytes than the first, so the buffer is trimmed
                // to match.
                data.resize(size);
                value->existedBefore = value->exists = true;
                value->type = value->typeBefore = type;
                value->data = value->dataBefore = data;
            }
        }
        next_.RegCloseKey(real);
    }
    PlannedValue& result = *value;
    values_.emplace(folded, std::move(value));
    return result;
}

HKEY PlannedRegistry::NewKeyHandle(const std::string& path, bool writable) {
    auto handle = std::make_unique<KeyHandle>();
    handle->path = path;
    handle->writable = writable;
    const uintptr_t value = handles_.Next();
    keyHandles_.emplace(value, std::move(handle));
    return reinterpret_cast<HKEY>(value);
}

PlannedRegistry::KeyHandle* PlannedRegistry::FindKeyHandle(HKEY key) {
    auto found = keyHandles_.find(reinterpret_cast<uintptr_t>(key));
    return found == keyHandles_.end() ? nullptr : found->second.get();
}

std::vector<BYTE> PlannedRegistry::PlannedData(const std::string& key, const std::string& name) {
    PlannedValue& value = TouchValue(key, name);
    // A missing value and an empty one both give an empty vector.
    return value.exists ? value.data : std::vector<BYTE>();
}

void PlannedRegistry::PlaceValue(const std::string& key, const std::string& name, DWORD type,
                                 const std::vector<BYTE>& data) {
    PlannedValue& value = TouchValue(key, name);
    value.exists = true;
    value.type = type;
    value.data = data;
    // Placing a value makes its own key exist, but not that key's parents.
    TouchKey(key).exists = true;
}

std::vector<KeyOutcome> PlannedRegistry::KeyOutcomes() const {
    std::vector<KeyOutcome> outcomes;
    for (const auto& [folded, key] : keys_) {
        // Keys whose existence did not change are left out, even if the run touched them.
        if (key->existedBefore != key->exists)
            outcomes.push_back({key->path, key->existedBefore, key->exists});
    }
    return outcomes;
}

std::vector<ValueOutcome> PlannedRegistry::ValueOutcomes() const {
    std::vector<ValueOutcome> outcomes;
    for (const auto& [folded, value] : values_) {
        // A value of a key that went is gone with it.
        auto key = keys_.find(folded.substr(0, folded.find('\n')));
        // A value whose key has no entry is judged by its own flag alone.
        const bool exists = value->exists && (key == keys_.end() || key->second->exists);
        // Skips values that end as they began. For example, a value deleted and then placed again
        // with the same type and bytes yields no outcome.
        if (value->existedBefore == exists &&
            (!exists || (value->type == value->typeBefore && value->data == value->dataBefore))) {
            continue;
        }
        ValueOutcome outcome;
        outcome.key = value->key;
        outcome.name = value->name;
        outcome.existedBefore = value->existedBefore;
        outcome.exists = exists;
        outcome.type = value->type;
        outcome.data = exists ? value->data : std::vector<BYTE>();
        outcomes.push_back(outcome);
    }
    return outcomes;
}

}  // namespace plan
