// The machine's restart list, kept as Windows keeps it, and the restart that
// carries it out.
#include <iconv.h>

#include <cstring>

#include "tests/machine/machine.h"
#include "tests/machine/machine_internal.h"

namespace sim {
namespace {

const char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const char kListValue[] = "PendingFileRenameOperations";
const char16_t kNtPrefix[] = u"\\??\\";

std::string Convert(const char* from, const char* to, const std::string& text) {
    iconv_t cd = iconv_open(to, from);
    std::string in = text;
    std::string out(in.size() * 4 + 8, '\0');
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

std::u16string ToUtf16(const std::string& narrow, LANGID lang) {
    std::string bytes = Convert(AnsiCodePageName(lang), "UTF-16LE", narrow);
    std::u16string out(bytes.size() / 2, u'\0');
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

std::string FromUtf16(const std::u16string& wide, LANGID lang) {
    std::string bytes(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    return Convert("UTF-16LE", AnsiCodePageName(lang), bytes);
}

// The list's texts in order (empty texts kept: they are deletions' targets).
std::vector<std::u16string> Texts(const std::vector<BYTE>& bytes) {
    std::vector<std::u16string> texts;
    std::u16string current;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (unit == 0) {
            texts.push_back(current);
            current.clear();
        } else {
            current += unit;
        }
    }
    // The closing zero of the list leaves one empty text after the last pair.
    if (texts.size() % 2 == 1 && texts.back().empty())
        texts.pop_back();
    return texts;
}

void Append(std::vector<BYTE>& bytes, const std::u16string& text) {
    for (char16_t unit : text) {
        bytes.push_back(static_cast<BYTE>(unit & 0xFF));
        bytes.push_back(static_cast<BYTE>(unit >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
}

std::string StripNtPrefix(const std::string& path) {
    return path.rfind("\\??\\", 0) == 0 ? path.substr(4) : path;
}

}  // namespace

std::vector<BYTE> Machine::PendingListBytes() const {
    auto* self = const_cast<Machine*>(this);
    const RegValue* value = self->FindValue(HKEY_LOCAL_MACHINE, kSessionManager, kListValue);
    return value ? value->data : std::vector<BYTE>{};
}

std::vector<PendingOperation> Machine::PendingOperations() const {
    std::vector<PendingOperation> operations;
    std::vector<std::u16string> texts = Texts(PendingListBytes());
    for (size_t i = 0; i + 1 < texts.size(); i += 2) {
        PendingOperation operation;
        operation.source = StripNtPrefix(FromUtf16(texts[i], langId));
        std::u16string target = texts[i + 1];
        if (!target.empty() && target[0] == u'!') {
            operation.replaceExisting = true;
            target.erase(0, 1);
        }
        operation.target = StripNtPrefix(FromUtf16(target, langId));
        operations.push_back(operation);
    }
    return operations;
}

void Machine::AddPendingPair(const std::u16string& source, const std::u16string& target) {
    CreateKey(HKEY_LOCAL_MACHINE, kSessionManager);
    RegValue& value = FindKey(HKEY_LOCAL_MACHINE, kSessionManager)->values[kListValue];
    // Drops the list's closing zero, adds the pair, closes the list again.
    std::vector<BYTE> bytes = value.data;
    if (bytes.size() >= 2 && bytes[bytes.size() - 1] == 0 && bytes[bytes.size() - 2] == 0 &&
        Texts(bytes).size() % 2 == 0 && !Texts(bytes).empty()) {
        bytes.resize(bytes.size() - 2);
    }
    Append(bytes, source);
    Append(bytes, target);
    bytes.push_back(0);
    bytes.push_back(0);
    value.type = REG_MULTI_SZ;
    value.data = bytes;
}

void Machine::AddPendingOperation(const std::string& source, const std::string& target,
                                  bool replaceExisting) {
    std::u16string wideTarget;
    if (!target.empty())
        wideTarget =
            (replaceExisting ? u"!" : u"") + std::u16string(kNtPrefix) + ToUtf16(target, langId);
    AddPendingPair(kNtPrefix + ToUtf16(source, langId), wideTarget);
}

void Machine::Restart() {
    for (Process& process : processes)
        process.running = false;
    for (auto& [path, entry] : files) {
        entry.inUse = false;
        entry.locked = false;
    }
    for (const PendingOperation& operation : PendingOperations()) {
        FileEntry* source = File(operation.source);
        if (!source)
            continue;
        if (operation.target.empty()) {
            if (source->directory) {
                if (!List(operation.source).empty())
                    continue;  // a folder that still holds something stays
            }
            files.erase(TrimmedPath(operation.source));
            continue;
        }
        if (File(operation.target) && !operation.replaceExisting)
            continue;
        FileEntry moved = *source;
        files.erase(TrimmedPath(operation.source));
        moved.path = operation.target;
        files[operation.target] = moved;
    }
    if (RegKey* key = FindKey(HKEY_LOCAL_MACHINE, kSessionManager))
        key->values.erase(kListValue);
}

}  // namespace sim
