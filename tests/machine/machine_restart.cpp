// The machine's restart list, kept as Windows keeps it, and the restart that
// carries it out.
#include <iconv.h>

#include <cstring>
#include <iterator>

#include "tests/machine/machine.h"
#include "platform/rules/restart_format.h"
#include "tests/machine/machine_internal.h"

namespace sim {
namespace {

// The key and value under HKEY_LOCAL_MACHINE that hold the list of moves and deletions left for
// the next restart.
const char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const char kListValue[] = "PendingFileRenameOperations";

// Returns whatever iconv writes in a single call when converting text from encoding from to
// encoding to.
std::string Convert(const char* from, const char* to, const std::string& text) {
    iconv_t cd = iconv_open(to, from);
    std::string in = text;
    // Room is four output bytes per input byte plus eight, so 10 input bytes from a one-byte code
    // page fill 20 of the 48 bytes reserved.
    std::string out(in.size() * 4 + 8, '\0');
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // outLeft counts the unused room, so this keeps only the bytes iconv wrote.
    out.resize(out.size() - outLeft);
    return out;
}

// Narrow text in lang's code page becomes UTF-16 code units, two bytes per unit, so 6 converted
// bytes give 3 units.
std::u16string ToUtf16(const std::string& narrow, LANGID lang) {
    std::string bytes = Convert(AnsiCodePageName(lang), "UTF-16LE", narrow);
    std::u16string out(bytes.size() / 2, u'\0');
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

std::string FromUtf16(const std::u16string& wide, LANGID lang) {
    // The units' storage is read as bytes and handed to iconv as UTF-16LE.
    std::string bytes(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    return Convert("UTF-16LE", AnsiCodePageName(lang), bytes);
}

// The list's pairs; none when the value is no list.
std::vector<rules::RestartPair> PairsOf(const std::vector<BYTE>& bytes, rules::Bytes* tail) {
    std::vector<rules::RestartPair> pairs;
    rules::Bytes rest;
    // A value that does not parse gives no pairs, but tail still receives whatever the parser left
    // in rest.
    if (!rules::ParseRestartList(rules::Bytes(bytes.begin(), bytes.end()), &pairs, &rest))
        pairs.clear();
    if (tail)
        *tail = rest;
    return pairs;
}

}  // namespace

std::vector<BYTE> Machine::PendingListBytes() const {
    // FindValue is reached through a non-const pointer, and a missing value reads as an empty
    // list.
    auto* self = const_cast<Machine*>(this);
    const RegValue* value = self->FindValue(HKEY_LOCAL_MACHINE, kSessionManager, kListValue);
    return value ? value->data : std::vector<BYTE>{};
}

std::vector<PendingOperation> Machine::PendingOperations() const {
    std::vector<PendingOperation> operations;
    for (const rules::RestartPair& pair : PairsOf(PendingListBytes(), nullptr)) {
        PendingOperation operation;
        // Stored paths are decoded and converted into the machine language's code page. Decoding
        // the target also reports whether it may replace an existing file.
        operation.source = FromUtf16(rules::RestartPath(pair.source), langId);
        operation.target =
            FromUtf16(rules::RestartPath(pair.target, &operation.replaceExisting), langId);
        operations.push_back(operation);
    }
    return operations;
}

void Machine::AddPendingPair(const std::u16string& source, const std::u16string& target) {
    // Creating the key first lets FindKey find it. operator[] adds an empty value when none is
    // stored, and PairsOf reads that as no pairs.
    CreateKey(HKEY_LOCAL_MACHINE, kSessionManager);
    RegValue& value = FindKey(HKEY_LOCAL_MACHINE, kSessionManager)->values[kListValue];
    // The pair goes after the last one, and the list is closed again, as
    // Windows writes it.
    std::vector<rules::RestartPair> pairs = PairsOf(value.data, nullptr);
    pairs.push_back({source, target});
    // The whole list is re-encoded, so a value that did not parse is replaced by a list holding
    // only the new pair.
    const rules::Bytes bytes = rules::EncodeRestartList(pairs, rules::Bytes{0, 0});
    value.type = REG_MULTI_SZ;
    value.data.assign(bytes.begin(), bytes.end());
}

void Machine::AddPendingOperation(const std::string& source, const std::string& target,
                                  bool replaceExisting) {
    // Narrow paths are widened in the machine language's code page before RestartSource and
    // RestartTarget give them their stored form.
    AddPendingPair(rules::RestartSource(ToUtf16(source, langId)),
                   rules::RestartTarget(ToUtf16(target, langId), replaceExisting));
}

void Machine::Restart() {
    for (Process& process : processes)
        process.running = false;
    for (auto& [path, entry] : files) {
        entry.inUse = false;
        entry.locked = false;
    }
    // What was marked for deletion went when the programs holding it ended.
    for (auto it = files.begin(); it != files.end();)
        it = it->second.deletePending ? files.erase(it) : std::next(it);
    // Operations run in list order, so each pair sees what earlier pairs did. A pair whose source
    // is missing is skipped.
    for (const PendingOperation& operation : PendingOperations()) {
        FileEntry* source = File(operation.source);
        if (!source)
            continue;
        // An empty target means delete. A folder is deleted only when List finds nothing under it.
        if (operation.target.empty()) {
            if (source->directory) {
                if (!List(operation.source).empty())
                    continue;  // a folder that still holds something stays
            }
            files.erase(TrimmedPath(operation.source));
            continue;
        }
        // An existing target blocks the move unless the pair allows replacing it.
        if (File(operation.target) && !operation.replaceExisting)
            continue;
        // The entry is copied before its source is erased, then stored under the target with its
        // path updated.
        FileEntry moved = *source;
        files.erase(TrimmedPath(operation.source));
        moved.path = operation.target;
        files[operation.target] = moved;
    }
    // Removing the value uses up the list, so a second Restart has nothing to apply.
    if (RegKey* key = FindKey(HKEY_LOCAL_MACHINE, kSessionManager))
        key->values.erase(kListValue);
}

}  // namespace sim
