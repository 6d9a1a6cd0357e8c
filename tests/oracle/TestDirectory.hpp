// A directory of its own for each file test, under the system's temporary directory, removed at the
// end whatever the test left in it (modes included).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace stringset::oracle {

/// The names in `dir`, sorted, so that a test can tell that no temporary was left behind.
inline std::vector<std::string> namesIn(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

/// A fixture whose `dir_` is a new, empty directory named after the test (and `prefix`).
class TestDirectory : public ::testing::Test {
 protected:
  explicit TestDirectory(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir_ = std::filesystem::temp_directory_path() / (prefix_ + "-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // Whatever the test locked (a read-only directory) opens again to its owner, so that it goes.
    std::error_code ignored;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_, ignored)) {
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(dir_, ignored);
  }
  [[nodiscard]] std::filesystem::path path(const std::string& name) const { return dir_ / name; }
  void writeBytes(const std::filesystem::path& p, const std::string& bytes) const {
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
  }
  /// The names in the test's directory.
  [[nodiscard]] std::vector<std::string> entries() const { return namesIn(dir_); }

  std::filesystem::path dir_;

 private:
  std::string prefix_;
};

}  // namespace stringset::oracle
