// A security descriptor in its self-relative form, the bytes Windows hands
// out for an object's owner and access list (GetKernelObjectSecurity): a
// header of 20 bytes (revision, control, and the offsets of the owner, the
// group, the audit list and the access list, 0 for one that is absent), then
// the parts. An access list is a header of 8 bytes (revision, size, count of
// entries) and its entries, each a type, flags, size, access mask and SID.
// The logic reads such bytes, the simulated machine and the plan write them:
// one layout for all three.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rules {

using SidBytes = std::vector<uint8_t>;

// Entry types and flags, as Windows numbers them.
const uint8_t kAccessAllowedAce = 0;
const uint8_t kAccessDeniedAce = 1;
const uint8_t kObjectInheritAce = 0x01;
const uint8_t kContainerInheritAce = 0x02;
const uint8_t kNoPropagateInheritAce = 0x04;
const uint8_t kInheritOnlyAce = 0x08;
const uint8_t kInheritedAce = 0x10;
// Control bits.
const uint16_t kDaclPresent = 0x0004;
const uint16_t kDaclProtected = 0x1000;
const uint16_t kSelfRelative = 0x8000;

struct AceEntry {
    uint8_t type = kAccessAllowedAce;
    uint8_t flags = 0;
    uint32_t mask = 0;
    SidBytes sid;
    bool operator==(const AceEntry& other) const {
        return type == other.type && flags == other.flags && mask == other.mask && sid == other.sid;
    }
};

struct Descriptor {
    uint16_t control = 0;
    SidBytes owner;  // empty: none given
    // The access list: absent (no list, which lets everyone do anything)
    // unless `daclPresent`.
    bool daclPresent = false;
    std::vector<AceEntry> dacl;
};

// The descriptor's self-relative bytes (kSelfRelative set, kDaclPresent as
// `daclPresent` says).
std::vector<uint8_t> SelfRelative(const Descriptor& descriptor);
// Reads self-relative bytes. False when they are not one (too short, an
// offset or size past the end, a SID or entry cut off); entries of other
// types are read with their header and mask, their SID where it stands in
// the allowed and denied types' place.
bool ParseSelfRelative(const uint8_t* bytes, size_t size, Descriptor* descriptor);
// A SID's length from its bytes (8 and 4 per sub-authority); 0 when the
// bytes cannot be one.
size_t SidLength(const uint8_t* sid, size_t available);

}  // namespace rules
