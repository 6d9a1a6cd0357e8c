// A main for the fuzz target without libFuzzer, so the committed corpus runs as an ordinary test with
// any compiler.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "fuzz/FailingMalloc.hpp"
#include "fuzz/Operations.hpp"
#include "fuzz/Run.hpp"
#include "stringset/detail/Alloc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool replayFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "stringset fuzz replay: cannot read %s\n", file.c_str());
    return false;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(data.data(), data.size());
  return true;
}

// Whether a corpus must show an effect of `op`: assignment has nothing to show, and allocation
// failures need the wrapped malloc.
bool needsEffect(stringset::fuzz::Op op) {
  using stringset::fuzz::Op;
  return op != Op::Assign && (op != Op::Failing || stringset::fuzz::kWrapsMalloc);
}

}  // namespace

/// Replays every file named on the command line (directories: every regular file in them, in name
/// order) through the fuzz target. Fails when an input cannot be read, when there is none, or when
/// some operation never had an effect.
int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg(argv[i]);
    std::error_code ec;
    if (std::filesystem::is_directory(arg, ec)) {
      std::vector<std::filesystem::path> inDir;
      for (const auto& entry : std::filesystem::directory_iterator(arg)) {
        if (entry.is_regular_file()) inDir.push_back(entry.path());
      }
      std::sort(inDir.begin(), inDir.end());
      files.insert(files.end(), inDir.begin(), inDir.end());
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: %s FILE_OR_DIR...  (no input given)\n", argv[0]);
    return 1;
  }
  std::size_t failed = 0;
  for (const std::filesystem::path& file : files) {
    if (!replayFile(file)) ++failed;
  }
  bool vacuous = false;
  for (std::size_t i = 0; i < stringset::fuzz::kOpCount; ++i) {
    const auto op = static_cast<stringset::fuzz::Op>(i);
    const std::size_t count = stringset::fuzz::effectCounts()[i];
    std::printf("%-16.*s %zu with effect\n", static_cast<int>(name(op).size()), name(op).data(), count);
    if (needsEffect(op) && count == 0) vacuous = true;
  }
  std::fflush(stdout);
  if (vacuous) std::fprintf(stderr, "stringset fuzz replay: some operation never had an effect\n");
  if (vacuous && stringset::fuzz::kWrapsMalloc && stringset::detail::pooledBlocks()) {
    std::fprintf(stderr,
                 "stringset fuzz replay: the library linked here takes its blocks from its pool, which "
                 "seldom calls malloc, so allocation failures are not injected (link a copy built with "
                 "STRINGSET_PLAIN_MALLOC, or without STRINGSET_POOL)\n");
  }
  std::printf("%zu passed, %zu failed\n", files.size() - failed, failed);
  return failed == 0 && !vacuous ? 0 : 1;
}
