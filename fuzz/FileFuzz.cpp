// Fuzz target for set files: the input is taken as an image, once as it is and once resealed (its size
// field and checksum made right, so that the checks of the header's numbers and of every record are
// reached). Each is fed to `load` and to a mapped set, and
//   - `load` and the mapped set's `verify` agree on whether the image is sound;
//   - a sound image loads into a set of the canonical shape (the invariants hold, saving it gives an
//     image that loads into an equal set), and every query of the mapped set answers as that set does;
//   - on an unsound image every query of the mapped set still runs: the sanitizers watch that it reads
//     nothing outside the input, and libFuzzer that it ends.
// The first mismatch aborts with a one-line description.
//
// Without STRINGSET_LIBFUZZER the file has a main that replays the files and directories it is given,
// and fails unless the inputs held both sound and unsound images.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "stringset/File.hpp"
#include "stringset/StringSet.hpp"
#include "stringset/detail/Crc32c.hpp"
#include "stringset/detail/Image.hpp"
#include "stringset/detail/Invariants.hpp"

namespace {

using namespace stringset;
namespace image = detail::image;

std::size_t soundImages = 0;
std::size_t unsoundImages = 0;

[[noreturn]] void mismatch(const std::string& what) {
  std::fprintf(stderr, "file fuzz: %s\n", what.c_str());
  std::abort();
}

/// `bytes` with its size field and checksum set to what they must be.
std::string resealed(std::string bytes) {
  auto* p = reinterpret_cast<unsigned char*>(bytes.data());
  image::writeLE(p + image::kSizeAt, bytes.size(), 8);
  image::writeLE(p + image::kChecksumAt, 0, 4);
  image::writeLE(p + image::kChecksumAt, detail::crc32c(0, p, bytes.size()), 4);
  return bytes;
}

/// Probes for queries: fixed ones around the byte order's edges, and pieces of the input itself.
std::vector<std::string> probesOf(std::string_view bytes) {
  std::vector<std::string> probes{"",     "a",    "ab",   "abc",     std::string(1, '\0'),
                                  "\x7f", "\x80", "\xff", "\xff\xff"};
  for (std::size_t i = image::kHeaderSize; i + 1 < bytes.size() && probes.size() < 24;
       i += 1 + bytes.size() / 16) {
    probes.emplace_back(bytes.substr(i, 1 + static_cast<unsigned char>(bytes[i]) % 6));
  }
  return probes;
}

/// Runs every query of `mapped`, for safety alone.
void queryAll(const MappedStringSet& mapped, const std::vector<std::string>& probes) {
  std::size_t n = 0;
  for (const std::string_view key : mapped) n += key.size();
  for (const std::string& p : probes) {
    n += mapped.contains(p) ? 1 : 0;
    n += countPrefix(mapped, p);
    for (const std::string_view key : prefixRange(mapped, p)) n += key.size();
    for (auto it = lowerBound(mapped, p); it != mapped.end(); ++it) n += (*it).size();
    if (const auto k = longestPrefixOf(mapped, p)) n += k->size();
    const MappedStringSet::Range range = prefixRange(mapped, p);
    std::size_t steps = 0;
    for (auto it = range.end(); it != range.begin() && steps < 2000; ++steps) --it;
    for (auto it = upperBound(mapped, p); it != mapped.end() && steps < 4000; ++it) ++steps;
    n += rank(mapped, p) + getPrefixList(mapped, p).size();
    for (const std::string_view k : prefixesOf(mapped, p)) n += k.size();
  }
  std::size_t steps = 0;
  for (auto it = mapped.end(); it != mapped.begin() && steps < 5000; ++steps) --it;
  for (std::size_t i = 0; i < mapped.size() && i < 64; ++i) {
    try {
      n += nth(mapped, i).size();
    } catch (const std::out_of_range&) {  // counts that do not add up
    }
  }
  diff(mapped, StringSet(), [&n](std::string_view, DiffSide) { return ++n % 1000 != 0; });
  (void)n;
}

/// Every query of `mapped` answers as `set` does, for `probes` and every key and its prefixes.
void compare(const MappedStringSet& mapped, const StringSet& set, std::vector<std::string> probes) {
  const std::vector<std::string> keys(set.begin(), set.end());
  if (std::vector<std::string>(mapped.begin(), mapped.end()) != keys) mismatch("mapped iteration differs");
  if (mapped.size() != set.size()) mismatch("mapped size differs");
  for (const std::string& k : keys) {
    if (probes.size() > 400) break;
    probes.push_back(k);
    probes.push_back(k.substr(0, k.size() / 2));
    probes.push_back(k + '\x01');
  }
  std::vector<std::string> back;
  for (auto it = mapped.end(); it != mapped.begin();) back.emplace_back(*--it);
  if (!std::equal(back.rbegin(), back.rend(), keys.begin(), keys.end()))
    mismatch("backward iteration differs");
  for (std::size_t i = 0; i < keys.size() && i < 200; ++i) {
    if (nth(mapped, i).view() != keys[i]) mismatch("nth differs");
  }
  if (!(mapped == set)) mismatch("a mapped set differs from its own keys");
  if (!(set == StringSet(mapped.toStringSet()))) mismatch("a set differs from the keys of its image");
  diff(mapped, set, [](std::string_view, DiffSide) { mismatch("diff finds a key in one only"); });
  if (!equal(setUnion(mapped, set), set)) mismatch("the union with its own keys differs");
  for (const std::string& p : probes) {
    if (mapped.contains(p) != exists(set, p)) mismatch("contains differs");
    if (rank(mapped, p) != rank(set, p)) mismatch("rank differs");
    const auto ub = upperBound(mapped, p);
    const auto ubWant = upperBound(set, p);
    if ((ub == mapped.end()) != (ubWant == set.end()) || (ubWant != set.end() && *ub != *ubWant))
      mismatch("upperBound differs");
    if (!std::ranges::equal(prefixesOf(mapped, p), prefixesOf(set, p))) mismatch("prefixesOf differs");
    const std::vector<Key> listed = getPrefixList(mapped, p);
    const std::vector<Key> listedWant = getPrefixList(set, p);
    if (!std::equal(listed.begin(), listed.end(), listedWant.begin(), listedWant.end(),
                    [](const Key& a, const Key& b) { return a.view() == b.view(); }))
      mismatch("getPrefixList differs");
    if (countPrefix(mapped, p) != countPrefix(set, p)) mismatch("countPrefix differs");
    const auto range = prefixRange(mapped, p);
    const auto expected = prefixRange(set, p);
    if (!std::equal(range.begin(), range.end(), expected.begin(), expected.end()))
      mismatch("prefixRange differs");
    const auto lb = lowerBound(mapped, p);
    const auto want = lowerBound(set, p);
    if ((lb == mapped.end()) != (want == set.end()) || (want != set.end() && *lb != *want)) {
      mismatch("lowerBound differs");
    }
    const auto longest = longestPrefixOf(mapped, p);
    const auto wanted = longestPrefixOf(set, p);
    if (longest.has_value() != wanted.has_value() || (wanted && longest->view() != wanted->view())) {
      mismatch("longestPrefixOf differs");
    }
  }
}

void run(const std::string& input) {
  const std::vector<std::string> probes = probesOf(input);
  std::optional<StringSet> loaded;
  bool limited = false;
  std::string bytes = input;
  try {
    std::istringstream in(input);
    loaded = load(in);
    // A stream gives the one image the header measures, whatever follows it; a mapped set must be
    // given that image exactly.
    const auto consumed = static_cast<std::size_t>(in.tellg());
    if (consumed != input.size()) {
      try {
        (void)MappedStringSet::fromImage(input, "input");
        mismatch("an image with bytes after it opens as a mapped set");
      } catch (const FormatError&) {
      }
      bytes = input.substr(0, consumed);
    }
  } catch (const FormatError&) {
  } catch (const std::length_error&) {
    // A whole image whose header claims more key bytes than the machine's memory: refused before
    // anything is built, though the check would find the header's claim false.
    limited = true;
  }
  std::optional<MappedStringSet> mapped;
  try {
    mapped = MappedStringSet::fromImage(bytes, "input");
  } catch (const FormatError&) {
    if (loaded) mismatch("a sound image that the mapped set refuses to open");
  }
  bool verified = false;
  if (mapped) {
    try {
      mapped->verify();
      verified = true;
    } catch (const FormatError&) {
    }
    if (verified != loaded.has_value() && !limited) mismatch("load and verify disagree");
  }
  if (!loaded) {
    ++unsoundImages;
    if (mapped) queryAll(*mapped, probes);
    return;
  }
  ++soundImages;
  if (const std::string broken = detail::checkInvariants(*loaded); !broken.empty()) mismatch(broken);
  std::ostringstream out;
  save(*loaded, out);
  std::istringstream again(out.str());
  if (!equal(load(again), *loaded)) mismatch("saving a loaded set and loading it again changes it");
  if (!equal(fromList(std::vector<std::string>(loaded->begin(), loaded->end())), *loaded)) {
    mismatch("a loaded set is not in the canonical shape");
  }
  if (!equal(mapped->toStringSet(), *loaded)) mismatch("toStringSet differs from load");
  compare(*mapped, *loaded, probes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact copy, so that a read past the input's end is a read past an allocation.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  run(bytes);
  if (bytes.size() >= image::kHeaderSize) run(resealed(bytes));
  return 0;
}

#ifndef STRINGSET_LIBFUZZER
/// Replays every file named on the command line (directories: every regular file in them, in name
/// order). Fails when an input cannot be read, when there is none, or when the inputs did not hold
/// both sound and unsound images (a corpus that no longer tests both).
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
    std::fprintf(stderr, "file fuzz replay: no inputs\n");
    return 1;
  }
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "file fuzz replay: cannot read %s\n", file.c_str());
      return 1;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("file fuzz replay: %zu inputs, %zu sound images, %zu unsound\n", files.size(), soundImages,
              unsoundImages);
  if (soundImages == 0 || unsoundImages == 0) {
    std::fprintf(stderr, "file fuzz replay: the inputs must hold both sound and unsound images\n");
    return 1;
  }
  return 0;
}
#endif
