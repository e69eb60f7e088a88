/*
 * Builds and reads self-relative security descriptors byte by byte, all numbers little-endian
 * through Put16/Put32 and Get16/Get32. SelfRelative writes the 20-byte header, the owner SID and
 * the access list with its entries end to end, patching the list's size and count after the
 * entries. ParseSelfRelative checks each offset and size against the buffer before reading, and
 * SidLength bounds each SID it takes.
 */
#include "platform/rules/security_descriptor.h"

#include <cstring>

namespace rules {
namespace {

const size_t kHeader = 20;
const size_t kAclHeader = 8;
const size_t kAceHeader = 8;  // type, flags, size, mask

void Put16(std::vector<uint8_t>* bytes, size_t at, uint16_t value) {
    (*bytes)[at] = static_cast<uint8_t>(value);
    (*bytes)[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(std::vector<uint8_t>* bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        (*bytes)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t Get16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

uint32_t Get32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

}  // namespace

// Example: revision 1 with 2 sub-authorities is 8 + 4*2 = 16 bytes. Another revision, more than 15
// sub-authorities, or fewer bytes available gives 0.
size_t SidLength(const uint8_t* sid, size_t available) {
    if (available < 8 || sid[0] != 1 || sid[1] > 15)
        return 0;
    const size_t length = 8 + 4 * static_cast<size_t>(sid[1]);
    return length <= available ? length : 0;
}

std::vector<uint8_t> SelfRelative(const Descriptor& descriptor) {
    std::vector<uint8_t> bytes(kHeader, 0);
    bytes[0] = 1;  // revision
    // The caller's control bits are kept, with self-relative always set and DACL-present forced to
    // match daclPresent, so the bytes and the flag agree.
    uint16_t control = static_cast<uint16_t>(descriptor.control | kSelfRelative);
    control = static_cast<uint16_t>(descriptor.daclPresent ? (control | kDaclPresent)
                                                           : (control & ~kDaclPresent));
    Put16(&bytes, 2, control);
    if (!descriptor.owner.empty()) {
        // The owner lies right after the header, at offset 20. The offsets at 8 and 12 stay 0 from
        // the zeroed header.
        Put32(&bytes, 4, static_cast<uint32_t>(bytes.size()));
        bytes.insert(bytes.end(), descriptor.owner.begin(), descriptor.owner.end());
    }
    if (descriptor.daclPresent) {
        const size_t aclAt = bytes.size();
        Put32(&bytes, 16, static_cast<uint32_t>(aclAt));
        bytes.resize(aclAt + kAclHeader, 0);
        bytes[aclAt] = 2;  // ACL_REVISION
        for (const AceEntry& ace : descriptor.dacl) {
            const size_t at = bytes.size();
            bytes.resize(at + kAceHeader, 0);
            bytes[at] = ace.type;
            bytes[at + 1] = ace.flags;
            Put16(&bytes, at + 2, static_cast<uint16_t>(kAceHeader + ace.sid.size()));
            Put32(&bytes, at + 4, ace.mask);
            bytes.insert(bytes.end(), ace.sid.begin(), ace.sid.end());
        }
        // Size and count are written after the entries, so they cover everything appended.
        Put16(&bytes, aclAt + 2, static_cast<uint16_t>(bytes.size() - aclAt));
        Put16(&bytes, aclAt + 4, static_cast<uint16_t>(descriptor.dacl.size()));
    }
    return bytes;
}

bool ParseSelfRelative(const uint8_t* bytes, size_t size, Descriptor* descriptor) {
    *descriptor = Descriptor();
    if (!bytes || size < kHeader || bytes[0] != 1)
        return false;
    const uint16_t control = Get16(bytes + 2);
    if (!(control & kSelfRelative))
        return false;
    descriptor->control = control;
    const uint32_t ownerAt = Get32(bytes + 4);
    if (ownerAt != 0) {
        if (ownerAt >= size)
            return false;
        const size_t length = SidLength(bytes + ownerAt, size - ownerAt);
        if (length == 0)
            return false;
        descriptor->owner.assign(bytes + ownerAt, bytes + ownerAt + length);
    }
    const uint32_t aclAt = Get32(bytes + 16);
    descriptor->daclPresent = (control & kDaclPresent) != 0;
    // A list that is marked present with no bytes is the null list.
    if (!descriptor->daclPresent || aclAt == 0)
        return true;
    // The check is split in two so that size - aclAt cannot wrap: aclAt is first known not to pass
    // size.
    if (aclAt > size || size - aclAt < kAclHeader)
        return false;
    const uint8_t* acl = bytes + aclAt;
    const size_t aclSize = Get16(acl + 2);
    const size_t count = Get16(acl + 4);
    if (aclSize < kAclHeader || aclSize > size - aclAt)
        return false;
    size_t offset = kAclHeader;
    for (size_t i = 0; i < count; ++i) {
        // Each entry's size was checked to fit, so offset never passes aclSize and this
        // subtraction cannot wrap.
        if (aclSize - offset < kAceHeader)
            return false;
        const uint8_t* ace = acl + offset;
        const size_t aceSize = Get16(ace + 2);
        if (aceSize < kAceHeader || aceSize > aclSize - offset)
            return false;
        AceEntry entry;
        entry.type = ace[0];
        entry.flags = ace[1];
        entry.mask = Get32(ace + 4);
        // An entry whose bytes after its header are no SID is kept with an empty sid; its type,
        // flags and mask are still read.
        const size_t sidLength = SidLength(ace + kAceHeader, aceSize - kAceHeader);
        if (sidLength != 0)
            entry.sid.assign(ace + kAceHeader, ace + kAceHeader + sidLength);
        descriptor->dacl.push_back(entry);
        // Moving by the stored size, not by 8 plus the SID length, skips any bytes an entry
        // carries beyond its SID.
        offset += aceSize;
    }
    return true;
}

}  // namespace rules
