/*
 * Finds the version resource in the bytes of a PE image and returns a pointer and size into that
 * same vector. It checks the MZ and PE signatures and reads the resource directory's address from
 * the optional header. Addresses are mapped to file offsets through the section table. It then
 * walks the type, name and language levels of the resource tree down to a data entry. Every read
 * goes through a bounds-checked Reader that yields 0 past the end, so a short or damaged image
 * makes one of the checks fail.
 */
#include "platform/rules/pe_version.h"

#include <algorithm>

namespace rules {
namespace {

const uint32_t kVersionType = 16;  // RT_VERSION
// Sentinel for "no such entry", returned by the child lookup below.
const uint32_t kNone = 0xFFFFFFFF;
// The high bit of a resource entry's offset marks a subdirectory rather than a data entry.
const uint32_t kSubdirectory = 0x80000000;

// Reads little-endian numbers; past the end of the bytes every number is 0.
class Reader {
  public:
    explicit Reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    // Offsets are 64-bit, so at + 2 cannot wrap even for an offset read as 0xFFFFFFFF.
    uint32_t U16(uint64_t at) const {
        return at + 2 <= bytes_.size() ? bytes_[at] | (bytes_[at + 1] << 8) : 0;
    }
    uint32_t U32(uint64_t at) const {
        return at + 4 <= bytes_.size()
                   ? bytes_[at] | (bytes_[at + 1] << 8) | (bytes_[at + 2] << 16) |
                         (static_cast<uint32_t>(bytes_[at + 3]) << 24)
                   : 0;
    }

  private:
    const std::vector<uint8_t>& bytes_;
};

}  // namespace

bool FindVersionResource(const std::vector<uint8_t>& image, const uint8_t** data, uint32_t* size) {
    const Reader read(image);
    if (read.U16(0) != 0x5A4D)  // "MZ"
        return false;
    const uint64_t pe = read.U32(0x3C);
    if (read.U32(pe) != 0x4550)  // "PE\0\0"
        return false;
    // The 4-byte signature is followed by the 20-byte file header. The section count sits at pe+6,
    // the optional header's size at pe+20, and the optional header itself starts at pe+24.
    const uint64_t sections = read.U16(pe + 6);
    const uint64_t optional = pe + 24;
    const uint64_t optionalSize = read.U16(pe + 20);
    // Magic 0x20B is PE32+, whose data directories start 112 bytes into the optional header
    // instead of 96. The resource directory is the third 8-byte entry, hence 2 * 8.
    const bool plus = read.U16(optional) == 0x20B;
    const uint64_t directories = optional + (plus ? 112 : 96);
    const uint32_t resourceRva = read.U32(directories + 2 * 8);
    if (resourceRva == 0)
        return false;
    // The section table follows the optional header, and each section header is 40 bytes long.
    const uint64_t table = optional + optionalSize;
    // The file offset of an address in the image; 0 for one in no section.
    auto fileOffset = [&](uint32_t rva) -> uint64_t {
        for (uint64_t i = 0; i < sections; ++i) {
            const uint64_t header = table + i * 40;
            const uint64_t start = read.U32(header + 12);
            // The span is the larger of the virtual size (+8) and the raw size (+16). For a
            // section with virtual address 0x1000 (+12) and raw pointer 0x400 (+20), RVA 0x1234
            // maps to 0x634.
            const uint64_t length = std::max(read.U32(header + 8), read.U32(header + 16));
            if (rva >= start && rva < start + length)
                return rva - start + read.U32(header + 20);
        }
        // 0 works as "not found" because file offset 0 holds the MZ header, never resource data.
        return 0;
    };
    const uint64_t root = fileOffset(resourceRva);
    if (root == 0)
        return false;
    // Type directory, name directory, language directory, data entry: the
    // entry named `wanted` (or the first when `any`), as its offset from
    // the root with the subdirectory bit, or kNone.
    auto child = [&](uint64_t directory, uint32_t wanted, bool any) -> uint32_t {
        // A directory counts its named entries at +12 and its ID entries at +14, and its 8-byte
        // entries start at +16. When `any` is set, the first entry is taken, whatever its name or
        // language.
        const uint64_t count = read.U16(directory + 12) + read.U16(directory + 14);
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t entry = directory + 16 + i * 8;
            if (any || read.U32(entry) == wanted)
                return read.U32(entry + 4);
        }
        return kNone;
    };
    const uint32_t types = child(root, kVersionType, false);
    // The type and name levels must lead to subdirectories, and the language level must lead to a
    // data entry.
    if (types == kNone || !(types & kSubdirectory))
        return false;
    const uint32_t names = child(root + (types & ~kSubdirectory), 0, true);
    if (names == kNone || !(names & kSubdirectory))
        return false;
    const uint32_t languages = child(root + (names & ~kSubdirectory), 0, true);
    if (languages == kNone || (languages & kSubdirectory))
        return false;
    // A data entry holds the data's RVA and then its size. The RVA is mapped through the sections,
    // and the span is checked to lie inside the image.
    const uint64_t entry = root + languages;
    const uint64_t at = fileOffset(read.U32(entry));
    const uint32_t length = read.U32(entry + 4);
    if (at == 0 || at + length > image.size())
        return false;
    *data = image.data() + at;
    *size = length;
    return true;
}

}  // namespace rules
