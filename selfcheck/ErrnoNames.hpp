// The names and texts of system error numbers, as the failure reports print them.
#pragma once

#include <string_view>

namespace stringset::selfcheck {

/// The lower-case name of an error number without its leading E ("badf" for EBADF); where two names
/// share one number, the alphabetically first ("again", not "wouldblock"); "<UNKNOWN>" for a number
/// that has no name.
[[nodiscard]] std::string_view errorName(int code) noexcept;

/// The system's text for an error number ("No space left on device"), or "Unknown error" when the
/// system has none. The text lives as long as the process.
[[nodiscard]] std::string_view errorText(int code) noexcept;

}  // namespace stringset::selfcheck
