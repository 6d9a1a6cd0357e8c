// Child processes for the tests of the entry and of the program.
#include "ChildProcess.hpp"

#include <fcntl.h>
#include <pty.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace stringset::selfcheck::testing {

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

int checked(int result, const char* what) {
  if (result < 0) {
    fail(what);
  }
  return result;
}

int memoryFile(const char* name) { return checked(::memfd_create(name, MFD_CLOEXEC), "memfd_create"); }

// Reads `fd` to its end; a pseudo-terminal's master side ends with EIO once the slave side is gone.
std::string readToEnd(int fd) {
  std::string out;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      out.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || errno == EIO) {
      return out;
    } else if (errno != EINTR) {
      fail("read");
    }
  }
}

std::string readFile(int fd) {
  checked(static_cast<int>(::lseek(fd, 0, SEEK_SET)), "lseek");
  return readToEnd(fd);
}

// Lowers the soft limit on `resource` to `bytes` (never above the hard limit). In the child, between
// fork and the body: nothing here allocates, and a failure ends the child with status 126.
void limitInChild(int resource, const std::optional<std::size_t>& bytes) noexcept {
  if (!bytes) {
    return;
  }
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0) {
    ::_exit(126);
  }
  const auto wanted = static_cast<rlim_t>(*bytes);
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || wanted < limit.rlim_max ? wanted : limit.rlim_max;
  if (::setrlimit(resource, &limit) != 0) {
    ::_exit(126);
  }
}

// Opens an existing memory file a second time, for reading only.
int reopenReadOnly(int fd) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return checked(::open(path.c_str(), O_RDONLY | O_CLOEXEC), "open read-only");
}

}  // namespace

std::string_view name(Stdout kind) noexcept {
  switch (kind) {
    case Stdout::kFile:
      return "File";
    case Stdout::kPipe:
      return "Pipe";
    case Stdout::kTerminal:
      return "Terminal";
    case Stdout::kDevFull:
      return "DevFull";
    case Stdout::kClosed:
      return "Closed";
    case Stdout::kReadOnly:
      return "ReadOnly";
    case Stdout::kClosedPipe:
      return "ClosedPipe";
    case Stdout::kFullPipe:
      return "FullPipe";
  }
  return "?";
}

void PrintTo(Stdout kind, std::ostream* os) { *os << name(kind); }

ChildResult runInChild(const ChildSetup& setup, const std::function<int()>& body) {
  const int errFile = memoryFile("stderr");
  int childOut = -1;  // becomes the child's descriptor 1; -1 leaves it closed
  int readBack = -1;  // what the parent reads the child's output from while it runs
  int outFile = -1;   // a file the parent reads after the child ended
  int holdOpen = -1;  // kept open in the parent until the child ended

  switch (setup.out) {
    case Stdout::kFile:
      outFile = memoryFile("stdout");
      childOut = outFile;
      break;
    case Stdout::kPipe:
    case Stdout::kClosedPipe:
    case Stdout::kFullPipe: {
      int fds[2];
      const int flags = O_CLOEXEC | (setup.out == Stdout::kFullPipe ? O_NONBLOCK : 0);
      checked(::pipe2(fds, flags), "pipe2");
      childOut = fds[1];
      if (setup.out == Stdout::kPipe) {
        readBack = fds[0];
      } else if (setup.out == Stdout::kClosedPipe) {
        ::close(fds[0]);  // before the child exists, so its first write meets no reader
      } else {
        const char fill[4096] = {};
        while (::write(fds[1], fill, sizeof fill) > 0 || ::write(fds[1], fill, 1) > 0) {
        }
        if (errno != EAGAIN) {
          fail("filling a pipe");
        }
        holdOpen = fds[0];
      }
      break;
    }
    case Stdout::kTerminal: {
      int master = -1;
      int slave = -1;
      checked(::openpty(&master, &slave, nullptr, nullptr, nullptr), "openpty");
      termios mode{};
      checked(::tcgetattr(slave, &mode), "tcgetattr");
      ::cfmakeraw(&mode);  // no "\n" to "\r\n" translation: the bytes arrive as written
      checked(::tcsetattr(slave, TCSANOW, &mode), "tcsetattr");
      ::fcntl(master, F_SETFD, FD_CLOEXEC);
      ::fcntl(slave, F_SETFD, FD_CLOEXEC);
      childOut = slave;
      readBack = master;
      break;
    }
    case Stdout::kDevFull:
      childOut = checked(::open("/dev/full", O_WRONLY | O_CLOEXEC), "open /dev/full");
      break;
    case Stdout::kClosed:
      break;
    case Stdout::kReadOnly: {
      const int file = memoryFile("read-only");
      childOut = reopenReadOnly(file);
      ::close(file);
      break;
    }
  }

  std::fflush(nullptr);
  const pid_t pid = checked(::fork(), "fork");
  if (pid == 0) {
    if (childOut >= 0) {
      ::dup2(childOut, 1);
    } else {
      ::close(1);
    }
    ::dup2(errFile, 2);
    ::signal(SIGPIPE, setup.ignoreSigpipe ? SIG_IGN : SIG_DFL);
    ::signal(SIGXFSZ, setup.ignoreSigxfsz ? SIG_IGN : SIG_DFL);
    limitInChild(RLIMIT_FSIZE, setup.fileSizeLimit);
    limitInChild(RLIMIT_AS, setup.addressSpaceLimit);
    ::_exit(body());
  }

  if (childOut >= 0 && childOut != outFile) {
    ::close(childOut);
  }
  ChildResult result;
  if (readBack >= 0) {
    result.out = readToEnd(readBack);
    ::close(readBack);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      fail("waitpid");
    }
  }
  if (holdOpen >= 0) {
    ::close(holdOpen);
  }
  if (outFile >= 0) {
    result.out = readFile(outFile);
    ::close(outFile);
  }
  result.err = readFile(errFile);
  ::close(errFile);
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

ChildResult runProgram(const ChildSetup& setup, const std::string& path, const std::vector<std::string>& args,
                       const std::optional<std::vector<std::string>>& env) {
  std::vector<std::string> strings{path};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) {
    argv.push_back(s.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = env.value_or(std::vector<std::string>{});
  std::vector<char*> envp;
  for (std::string& s : envStrings) {
    envp.push_back(s.data());
  }
  envp.push_back(nullptr);
  char** const environment = env ? envp.data() : environ;
  return runInChild(setup, [&] {
    ::execve(path.c_str(), argv.data(), environment);
    return 127;
  });
}

}  // namespace stringset::selfcheck::testing
