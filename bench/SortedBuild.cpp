// Builds a set file of generated keys, handed over in ascending order, through SortedWriter, and
// reports the time and the peak resident memory: the figure that shows the build's memory does not
// grow with the number of keys. Not part of the benchmark suite's run (it writes files of hundreds of
// megabytes).
//
//   stringset-sorted-build [--keys N] [--shape numbers|paths|chain] [--verify] OUT
//
//   numbers   N decimal numbers, zero-padded to the width of N - 1 ("00000000" ... "99999999")
//   paths     "dir-00000/file-00000000.txt", a thousand files a directory, zero-padded to fit N
//   chain     "a", "aa", "aaa", ... N of them: a trie N nodes deep (N^2 / 2 key bytes)
//
// --verify maps the file afterwards and checks the whole image (its memory is then that of the check,
// so the peak reported before it is the build's alone).
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "stringset/File.hpp"

namespace {

double peakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int usage() {
  std::fputs("usage: stringset-sorted-build [--keys N] [--shape numbers|paths|chain] [--verify] OUT\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t keys = 10000000;
  std::string shape = "numbers";
  bool verify = false;
  const char* out = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--keys" && i + 1 < argc) {
      keys = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--shape" && i + 1 < argc) {
      shape = argv[++i];
    } else if (arg == "--verify") {
      verify = true;
    } else if (out == nullptr && arg[0] != '-') {
      out = argv[i];
    } else {
      return usage();
    }
  }
  if (out == nullptr || (shape != "numbers" && shape != "paths" && shape != "chain")) return usage();

  try {
    const auto start = std::chrono::steady_clock::now();
    stringset::SortedWriter writer{std::string(out)};
    const auto digits = [](std::uint64_t n) { return static_cast<int>(std::to_string(n).size()); };
    const int width = digits(keys == 0 ? 0 : keys - 1);
    const int dirWidth = digits(keys / 1000);
    char key[64];
    std::string chain;
    for (std::uint64_t i = 0; i < keys; ++i) {
      if (shape == "chain") {
        chain += 'a';
        writer.add(chain);
        continue;
      }
      const auto n = static_cast<unsigned long long>(i);
      const int size = shape == "numbers" ? std::snprintf(key, sizeof key, "%0*llu", width, n)
                                          : std::snprintf(key, sizeof key, "dir-%0*llu/file-%0*llu.txt",
                                                          dirWidth, n / 1000, width, n);
      writer.add(std::string_view(key, static_cast<std::size_t>(size)));
    }
    const double added = secondsSince(start);
    const double rssAdded = peakRssMiB();
    writer.finish();
    const double total = secondsSince(start);
    const double rss = peakRssMiB();

    const stringset::MappedStringSet mapped{std::string(out)};
    const stringset::FileStats stats = mapped.stats();
    std::printf("keys %llu (%s), file %llu bytes, %llu nodes, height %llu\n",
                static_cast<unsigned long long>(stats.keys), shape.c_str(),
                static_cast<unsigned long long>(stats.imageBytes),
                static_cast<unsigned long long>(stats.nodes), static_cast<unsigned long long>(stats.height));
    std::printf("add %.1f s, finish %.1f s, total %.1f s\n", added, total - added, total);
    std::printf("peak RSS %.1f MiB after the adds, %.1f MiB after finish\n", rssAdded, rss);
    if (stats.keys != keys) {
      std::fprintf(stderr, "error: the file holds %llu keys, not %llu\n",
                   static_cast<unsigned long long>(stats.keys), static_cast<unsigned long long>(keys));
      return 1;
    }
    if (verify) {
      const auto check = std::chrono::steady_clock::now();
      mapped.verify();
      std::printf("verified in %.1f s\n", secondsSince(check));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  return 0;
}
