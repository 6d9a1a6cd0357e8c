// libFuzzer's entry: one input, run as a sequence of operations over live set versions.
#include <cstddef>
#include <cstdint>

#include "fuzz/Input.hpp"
#include "fuzz/Run.hpp"

/// Runs one input (see Operations.hpp for its format), aborting on the first mismatch.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  stringset::fuzz::Run(stringset::fuzz::Input(data, size)).execute();
  return 0;
}
