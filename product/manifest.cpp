/*
 * Builds the payload manifest and the COM class table from their .def files, defining each row
 * macro before its include and undefining it after, then answers lookups on them. Rows groups the
 * manifest by set once and hands out one contiguous run per set; BlobFileName and ComClassOf scan
 * their table in order and return the first matching row.
 */
#include "product/manifest.h"

namespace {

#define PAYLOAD_ROW(set, id, name, keep, size) \
    {PayloadSet::set, {static_cast<WORD>(id), name, keep, static_cast<DWORD>(size)}},
struct ManifestRow {
    PayloadSet set;
    PayloadEntry entry;
};
const ManifestRow kManifest[] = {
#include "product/payload_manifest.def"
};
#undef PAYLOAD_ROW

const size_t kManifestRows = sizeof kManifest / sizeof kManifest[0];

// The manifest's entries grouped by set, each set in manifest order, so that
// a set is one run of entries whatever order the manifest lists its rows in.
struct GroupedManifest {
    GroupedManifest() {
        size_t next = 0;
        for (int set = 0; set <= static_cast<int>(PayloadSet::Helpers); ++set) {
            const size_t first = next;
            for (const ManifestRow& row : kManifest) {
                if (static_cast<int>(row.set) == set)
                    entries[next++] = row.entry;
            }
            // For rows listed SystemLibs64, SystemLibs32, SystemLibs64, entries becomes 32, 64,
            // 64: SystemLibs32 is {entries, 1} and SystemLibs64 is {entries + 1, 2}, while a set
            // with no rows gets a count of zero.
            sets[set] = PayloadRows{entries + first, next - first};
        }
    }
    PayloadEntry entries[kManifestRows];
    PayloadRows sets[static_cast<int>(PayloadSet::Helpers) + 1];
};

struct ComClass {
    WORD blob;
    const char* classId;
};
#define COM_CLASS(id, classId) {static_cast<WORD>(id), classId},
const ComClass kComClasses[] = {
#include "product/com_classes.def"
};
#undef COM_CLASS

}  // namespace

PayloadRows Rows(PayloadSet set) {
    // A function-local static, so the grouping runs once, on the first call.
    static const GroupedManifest grouped;
    return grouped.sets[static_cast<int>(set)];
}

const char* BlobFileName(WORD resourceId) {
    for (const ManifestRow& row : kManifest) {
        if (row.entry.resourceId == resourceId)
            return row.entry.fileName;
    }
    return "";
}

const char* ComClassOf(WORD resourceId) {
    for (const ComClass& com : kComClasses) {
        if (com.blob == resourceId)
            return com.classId;
    }
    return nullptr;
}
