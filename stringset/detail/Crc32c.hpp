// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), the checksum of a set's file image.
#pragma once

#include <cstddef>
#include <cstdint>

namespace stringset::detail {

/// Continues the CRC-32C `crc` (0 to start) over `size` bytes at `data`. Eight bytes a step through
/// eight 256-entry tables (slicing-by-8): about one byte a cycle, standard C++ alone.
std::uint32_t crc32c(std::uint32_t crc, const void* data, std::size_t size) noexcept;

}  // namespace stringset::detail
