// What saving may replace and what loading may cost: a table of save targets (each kind of file that
// can be at a path, as root and as an ordinary user), direct writes, and hostile images that must be
// refused or loaded in proportion.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "stringset/File.hpp"
#include "stringset/StringSet.hpp"
#include "tests/oracle/TestDirectory.hpp"

namespace stringset {
namespace {

namespace fs = std::filesystem;

std::string imageOf(const StringSet& set) {
  std::ostringstream out;
  save(set, out);
  return out.str();
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const StringSet& oldSet() {
  static const StringSet kSet = fromList({"old", "keys"});
  return kSet;
}
const StringSet& newSet() {
  static const StringSet kSet = fromList({"new", "keys", "here"});
  return kSet;
}

using oracle::namesIn;

/// A directory of its own, open to every user (the cases run as an ordinary user write in it too).
class SaveTargets : public oracle::TestDirectory {
 protected:
  SaveTargets() : TestDirectory("stringset-targets") {}
  void SetUp() override {
    TestDirectory::SetUp();
    fs::permissions(dir_, fs::perms::all);
  }
};

/// What one save target must come to.
struct Target {
  const char* name;
  bool rootOnly;                                  // making it needs root (a device node)
  std::function<fs::path(const fs::path&)> make;  // lays it out in the directory; the path to save to
  std::optional<std::errc> refused;               // the error, or nothing when the save goes through
  std::function<void(const fs::path&)> after;     // what must hold afterwards
};

void writeOld(const fs::path& p, fs::perms mode) {
  saveFile(oldSet(), p);
  fs::permissions(p, mode);
}

fs::file_type typeOf(const fs::path& p) { return fs::symlink_status(p).type(); }

void expectSet(const fs::path& p, const StringSet& set) { EXPECT_EQ(readAll(p), imageOf(set)) << p; }

fs::perms permsOf(const fs::path& p) { return fs::status(p).permissions(); }

const std::vector<Target>& targets() {
  static const std::vector<Target> kTable = {
      {"nothing there", false, [](const fs::path& d) { return d / "set"; }, std::nullopt,
       [](const fs::path& d) {
         expectSet(d / "set", newSet());
         const mode_t mask = ::umask(0);
         ::umask(mask);
         EXPECT_EQ(static_cast<mode_t>(permsOf(d / "set")), 0666 & ~mask);
       }},
      {"a regular file", false,
       [](const fs::path& d) {
         writeOld(d / "set", fs::perms(0644));
         return d / "set";
       },
       std::nullopt,
       [](const fs::path& d) {
         expectSet(d / "set", newSet());
         EXPECT_EQ(permsOf(d / "set"), fs::perms(0644));
       }},
      {"a 0600 file", false,
       [](const fs::path& d) {
         writeOld(d / "set", fs::perms(0600));
         return d / "set";
       },
       std::nullopt,
       [](const fs::path& d) {
         expectSet(d / "set", newSet());
         EXPECT_EQ(permsOf(d / "set"), fs::perms(0600));
       }},
      {"a read-only file", false,
       [](const fs::path& d) {
         writeOld(d / "set", fs::perms(0444));
         return d / "set";
       },
       std::nullopt,
       [](const fs::path& d) {
         // The directory is writable, so the name may be given to a new file, as editors do.
         expectSet(d / "set", newSet());
         EXPECT_EQ(permsOf(d / "set"), fs::perms(0444));
       }},
      {"a symbolic link", false,
       [](const fs::path& d) {
         writeOld(d / "real", fs::perms(0640));
         fs::create_symlink("real", d / "link");
         return d / "link";
       },
       std::nullopt,
       [](const fs::path& d) {
         EXPECT_EQ(typeOf(d / "link"), fs::file_type::symlink);
         EXPECT_EQ(fs::read_symlink(d / "link"), "real");
         expectSet(d / "real", newSet());
         EXPECT_EQ(permsOf(d / "real"), fs::perms(0640));
       }},
      {"a chain of links into another directory", false,
       [](const fs::path& d) {
         fs::create_directory(d / "sub");
         writeOld(d / "sub" / "real", fs::perms(0644));
         fs::create_symlink("sub/real", d / "first");
         fs::create_symlink(d / "first", d / "second");
         return d / "second";
       },
       std::nullopt,
       [](const fs::path& d) {
         EXPECT_EQ(typeOf(d / "first"), fs::file_type::symlink);
         EXPECT_EQ(typeOf(d / "second"), fs::file_type::symlink);
         expectSet(d / "sub" / "real", newSet());
         EXPECT_EQ(namesIn(d / "sub"), std::vector<std::string>{"real"});
       }},
      {"a dangling symbolic link", false,
       [](const fs::path& d) {
         fs::create_symlink("made", d / "link");
         return d / "link";
       },
       std::nullopt,
       [](const fs::path& d) {
         EXPECT_EQ(typeOf(d / "link"), fs::file_type::symlink);
         expectSet(d / "made", newSet());
       }},
      {"a link to itself", false,
       [](const fs::path& d) {
         fs::create_symlink("loop", d / "loop");
         return d / "loop";
       },
       std::errc::too_many_symbolic_link_levels,
       [](const fs::path& d) { EXPECT_EQ(typeOf(d / "loop"), fs::file_type::symlink); }},
      {"a hard link", false,
       [](const fs::path& d) {
         writeOld(d / "first", fs::perms(0644));
         fs::create_hard_link(d / "first", d / "second");
         return d / "second";
       },
       std::nullopt,
       [](const fs::path& d) {
         // The name saved to gets the new file; the other name keeps the old one.
         expectSet(d / "second", newSet());
         expectSet(d / "first", oldSet());
         EXPECT_EQ(fs::hard_link_count(d / "first"), 1U);
       }},
      {"a directory", false,
       [](const fs::path& d) {
         fs::create_directories(d / "dir" / "inside");
         return d / "dir";
       },
       std::errc::is_a_directory,
       [](const fs::path& d) { EXPECT_TRUE(fs::is_directory(d / "dir" / "inside")); }},
      {"a FIFO", false,
       [](const fs::path& d) {
         EXPECT_EQ(::mkfifo((d / "fifo").c_str(), 0666), 0);
         return d / "fifo";
       },
       std::errc::not_supported,
       [](const fs::path& d) { EXPECT_EQ(typeOf(d / "fifo"), fs::file_type::fifo); }},
      {"a socket", false,
       [](const fs::path& d) {
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         const std::string p = (d / "sock").string();
         std::memcpy(addr.sun_path, p.c_str(), std::min(p.size() + 1, sizeof addr.sun_path));
         EXPECT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0)
             << std::strerror(errno);
         ::close(s);
         return d / "sock";
       },
       std::errc::not_supported,
       [](const fs::path& d) { EXPECT_EQ(typeOf(d / "sock"), fs::file_type::socket); }},
      {"a character device", true,
       [](const fs::path& d) {
         // A node of the null device, made here so that no device of the system is at stake.
         EXPECT_EQ(::mknod((d / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
         return d / "null";
       },
       std::errc::not_supported,
       [](const fs::path& d) { EXPECT_EQ(typeOf(d / "null"), fs::file_type::character); }},
      {"a link to a device", true,
       [](const fs::path& d) {
         EXPECT_EQ(::mknod((d / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
         fs::create_symlink("null", d / "link");
         return d / "link";
       },
       std::errc::not_supported,
       [](const fs::path& d) {
         EXPECT_EQ(typeOf(d / "null"), fs::file_type::character);
         EXPECT_EQ(typeOf(d / "link"), fs::file_type::symlink);
       }},
  };
  return kTable;
}

/// Runs every case of the table in its own directory under `d`, as the user this process is;
/// returns what went wrong, for a child process that cannot report through the test framework.
void runTargets(const fs::path& base, bool root) {
  for (const Target& t : targets()) {
    if (t.rootOnly && !root) continue;
    SCOPED_TRACE(t.name);
    const fs::path d = base / (std::string("case-") + std::to_string(&t - targets().data()));
    fs::create_directory(d);
    const fs::path at = t.make(d);
    const std::vector<std::string> before = namesIn(d);
    try {
      saveFile(newSet(), at);
      EXPECT_FALSE(t.refused.has_value()) << "saved, though it should have been refused";
    } catch (const std::system_error& e) {
      ASSERT_TRUE(t.refused.has_value()) << e.what();
      EXPECT_EQ(e.code(), std::make_error_code(*t.refused)) << e.what();
      EXPECT_NE(std::string(e.what()).find(at.string()), std::string::npos) << e.what();
      EXPECT_EQ(namesIn(d), before);
    }
    t.after(d);
    for (const std::string& n : namesIn(d)) EXPECT_EQ(n.find(".tmp-"), std::string::npos) << n;
  }
}

TEST_F(SaveTargets, EachKindOfTargetAsThisUser) { runTargets(dir_, ::geteuid() == 0); }

/// Runs `body` in a child process as the user `nobody` (65534); its test failures come back as a
/// non-zero status, with their messages on standard error.
void asNobody(const std::function<void()>& body) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    body();
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the cases run as nobody failed (their messages are above)";
}

TEST_F(SaveTargets, EachKindOfTargetAsAnOrdinaryUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "this process already is an ordinary user";
  fs::permissions(dir_, fs::perms::all);
  asNobody([&] { runTargets(dir_, false); });
}

TEST_F(SaveTargets, OwnersAndLockedDirectories) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give files to another user";
  // Root keeps another user's file theirs.
  writeOld(dir_ / "theirs", fs::perms(0640));
  ASSERT_EQ(::chown((dir_ / "theirs").c_str(), 65534, 65534), 0);
  saveFile(newSet(), dir_ / "theirs");
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "theirs").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534U);
  EXPECT_EQ(info.st_gid, 65534U);
  EXPECT_EQ(info.st_mode & 07777, 0640U);
  expectSet(dir_ / "theirs", newSet());

  // An ordinary user cannot make a file in a directory it may not write: refused, nothing changes.
  fs::create_directory(dir_ / "locked");
  writeOld(dir_ / "locked" / "set", fs::perms(0666));
  fs::permissions(dir_ / "locked", fs::perms(0755));
  asNobody([&] {
    try {
      saveFile(newSet(), dir_ / "locked" / "set");
      ADD_FAILURE() << "saved into a directory it may not write";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::make_error_code(std::errc::permission_denied)) << e.what();
    }
  });
  expectSet(dir_ / "locked" / "set", oldSet());
  EXPECT_EQ(namesIn(dir_ / "locked"), std::vector<std::string>{"set"});
}

TEST_F(SaveTargets, DirectWritesGoIntoWhatIsThere) {
  const SaveOptions direct{true};
  // A FIFO with a reader gets the image's bytes.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0666), 0);
  std::string received;
  std::thread reader([&] { received = readAll(dir_ / "fifo"); });
  saveFile(newSet(), dir_ / "fifo", direct);
  reader.join();
  EXPECT_EQ(received, imageOf(newSet()));
  EXPECT_EQ(typeOf(dir_ / "fifo"), fs::file_type::fifo);

  // A regular file is rewritten in place: the same file, every hard link sees the new set.
  writeOld(dir_ / "set", fs::perms(0600));
  fs::create_hard_link(dir_ / "set", dir_ / "other");
  saveFile(newSet(), dir_ / "set", direct);
  expectSet(dir_ / "other", newSet());
  EXPECT_EQ(permsOf(dir_ / "set"), fs::perms(0600));

  // A device, and a path with nothing at it.
  saveFile(newSet(), "/dev/null", direct);
  saveFile(newSet(), dir_ / "made", direct);
  expectSet(dir_ / "made", newSet());

  try {
    saveFile(newSet(), dir_, direct);
    ADD_FAILURE() << "wrote into a directory";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::make_error_code(std::errc::is_a_directory));
  }
}

// ---------------------------------------------------------------------------------------------------
// Hostile images

class HostileImages : public SaveTargets {};

/// The keys b, ab, aab, ...: a chain whose key bytes grow with the square of its image.
std::vector<std::string> chainKeys(std::size_t n) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < n; ++i) keys.push_back(std::string(i, 'a') + "b");
  return keys;
}

/// At every level 255 leaves before the one child that goes deeper.
std::vector<std::string> leavesFirstKeys(std::size_t depth) {
  std::vector<std::string> keys;
  std::string path;
  for (std::size_t level = 0; level < depth; ++level) {
    for (int b = 0; b < 255; ++b) keys.push_back(path + static_cast<char>(b));
    path += '\xff';
  }
  keys.push_back(path);
  return keys;
}

TEST_F(HostileImages, ValidButCostlyImagesLoadInProportionOrWithinTheLimit) {
  const std::vector<std::string> chain = chainKeys(3000);
  std::uint64_t keyBytes = 0;
  for (const std::string& k : chain) keyBytes += k.size();
  saveFile(fromList(chain), dir_ / "chain");
  EXPECT_LT(fs::file_size(dir_ / "chain"), keyBytes / 50);  // the point of this image
  EXPECT_TRUE(equal(loadFile(dir_ / "chain"), fromList(chain)));
  for (const auto& run : std::vector<std::function<void()>>{
           [&] { (void)loadFile(dir_ / "chain", LoadOptions{keyBytes - 1}); },
           [&] {
             std::ifstream in(dir_ / "chain", std::ios::binary);
             (void)load(in, LoadOptions{keyBytes - 1});
           },
           [&] { (void)MappedStringSet(dir_ / "chain").toStringSet(LoadOptions{1000}); }}) {
    try {
      run();
      ADD_FAILURE() << "no std::length_error";
    } catch (const std::length_error& e) {
      EXPECT_NE(std::string(e.what()).find("more than the load's limit"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(loadFile(dir_ / "chain", LoadOptions{keyBytes}).size(), chain.size());

  // The limit is a whole image's to meet: a damaged one is named as damaged, whatever it claims.
  std::string claims = readAll(dir_ / "chain");
  for (std::size_t i = 0; i < 8; ++i) claims[40 + i] = i == 6 ? '\x01' : '\0';  // key bytes 2^48
  std::istringstream damaged(claims);
  try {
    (void)load(damaged, LoadOptions{keyBytes});
    ADD_FAILURE() << "a damaged image loaded";
  } catch (const FormatError& e) {
    EXPECT_NE(e.reason().find("wrong checksum"), std::string::npos) << e.what();
  }

  const std::vector<std::string> wide = leavesFirstKeys(300);
  saveFile(fromList(wide), dir_ / "wide");
  EXPECT_TRUE(equal(loadFile(dir_ / "wide"), fromList(wide)));
}

TEST_F(HostileImages, FilesThatAreNotSetsAreRefusedWithoutReadingThem) {
  const auto expectFormatError = [](const std::function<void()>& run, const std::string& part) {
    try {
      run();
      ADD_FAILURE() << "no FormatError";
    } catch (const FormatError& e) {
      EXPECT_NE(e.reason().find(part), std::string::npos) << e.what();
    }
  };
  // Endless and blocking files: refused at once by their type.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0666), 0);
  for (const fs::path& p : {fs::path("/dev/zero"), dir_ / "fifo"}) {
    SCOPED_TRACE(p.string());
    expectFormatError([&] { (void)loadFile(p); }, "not a regular file");
    expectFormatError([&] { const MappedStringSet m(p); }, "not a regular file");
  }
  // A large sparse file that is not a set: its first bytes say so, and no more is read.
  {
    const int fd = ::open((dir_ / "sparse").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{8} << 30), 0);
    ::close(fd);
  }
  expectFormatError([&] { (void)loadFile(dir_ / "sparse"); }, "wrong magic number");
  expectFormatError([&] { const MappedStringSet m(dir_ / "sparse"); }, "wrong magic number");
}

TEST(HostileHeader, AHeaderThatLiesAboutHeightAndLongestKey) {
  std::string bytes = imageOf(fromList({"ab", "abc", "b"}));
  // The longest key (at 48) and the height (at 56) claimed as 2^40. The open does not look past the
  // header's sizes, and its walks answer from what is there, each iterator holding room for what
  // it reaches rather than what the header claims; the whole check refuses the image.
  for (const std::size_t at : {std::size_t{48}, std::size_t{56}})
    for (std::size_t i = 0; i < 8; ++i) bytes[at + i] = i == 5 ? '\x01' : '\0';
  const MappedStringSet m = MappedStringSet::fromImage(bytes, "liar");
  std::vector<MappedStringSet::const_iterator> many;
  for (int i = 0; i < 1000; ++i) many.push_back(m.begin());
  EXPECT_EQ(std::vector<std::string>(m.begin(), m.end()), (std::vector<std::string>{"ab", "abc", "b"}));
  EXPECT_THROW(m.verify(), FormatError);
}

TEST(LoadStreams, AStreamWithExceptionsStillGetsFormatError) {
  const std::string bytes = imageOf(fromList({"apple", "apricot", "banana"}));
  for (const std::ios_base::iostate mask :
       {std::ios_base::failbit, std::ios_base::failbit | std::ios_base::eofbit | std::ios_base::badbit}) {
    std::istringstream in(bytes.substr(0, bytes.size() - 3));
    in.exceptions(mask);
    try {
      (void)load(in);
      ADD_FAILURE() << "a truncated image loaded";
    } catch (const FormatError& e) {
      EXPECT_NE(e.reason().find("truncated"), std::string::npos) << e.what();
    }
    EXPECT_EQ(in.exceptions(), mask);
    // A sound image loads, and the stream's mask is as it was.
    std::istringstream good(bytes);
    good.exceptions(mask);
    EXPECT_EQ(load(good).size(), 3U);
    EXPECT_EQ(good.exceptions(), mask);
  }
}

// ---------------------------------------------------------------------------------------------------
// diff with a plain function

std::vector<std::string> gSeen;
void note(std::string_view key, DiffSide side) {
  gSeen.push_back((side == DiffSide::OnlyInA ? "-" : "+") + std::string(key));
}
bool noteFirst(std::string_view key, DiffSide /*side*/) {
  gSeen.emplace_back(key);
  return false;
}

TEST(DiffVisit, APlainFunctionOrAPointerToOne) {
  const StringSet a = fromList({"a", "b", "c"});
  const StringSet b = fromList({"b", "d"});
  gSeen.clear();
  diff(a, b, note);
  EXPECT_EQ(gSeen, (std::vector<std::string>{"-a", "-c", "+d"}));
  gSeen.clear();
  diff(a, b, &note);
  EXPECT_EQ(gSeen.size(), 3U);
  gSeen.clear();
  diff(a, b, noteFirst);  // returning false stops the walk
  EXPECT_EQ(gSeen, std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace stringset
