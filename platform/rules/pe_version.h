// The version block of a program image, pure: what GetFileVersionInfo reads
// from a file, found in the image's bytes by its resource table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rules {

// The first version resource (RT_VERSION) of a PE image, 32- or 64-bit: its
// bytes within `image` and their count. False for bytes that are no image,
// an image without one, or a resource that does not lie whole in the bytes.
bool FindVersionResource(const std::vector<uint8_t>& image, const uint8_t** data, uint32_t* size);

}  // namespace rules
