// The failure type of the self-check run: the four conditions that stop a run, and their descriptions.
//
// A failure is raised as a C++ exception (`Failure`) and travels up to the entry of the run, which is
// the only place that catches it. Every text a condition carries points at storage that lives for the
// whole process (string literals, the system's error texts), so raising a failure allocates nothing.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <variant>

namespace stringset::selfcheck {

/// A check found its condition false. Described as "Empty".
struct Empty {};

/// The system accepted no byte of a write. Described as "Fail: " and `text` ("partial write").
struct Fail {
  /// What went wrong; must outlive the failure (the output layer passes literals).
  std::string_view text;
};

/// A write failed with a system error. Described as "SysErr: <message> [<name of code>]".
struct SysErr {
  /// The system's text for `code`, or "Unknown error" when it has none.
  std::string_view message;
  /// The error number, as errno held it.
  int code = 0;
};

/// A write to standard output stopped by `cause`. Described as
/// `Io: <operation> "<stdout>" failed with <description of cause>`.
struct Io {
  /// "output" on a terminal, "flushOut" otherwise.
  std::string_view operation;
  /// What stopped the write.
  std::variant<Fail, SysErr> cause;
};

/// One of the four conditions that stop a run.
using Condition = std::variant<Empty, Fail, SysErr, Io>;

/// The exception that carries a `Condition` from where it is raised to the entry of the run.
class Failure : public std::exception {
 public:
  /// A failure carrying `condition`.
  explicit Failure(Condition condition) noexcept : condition_(condition) {}
  /// The condition that stopped the run.
  [[nodiscard]] const Condition& condition() const noexcept { return condition_; }
  /// The name of the condition's variant ("Empty", "Fail", "SysErr" or "Io"); see `failureMessage`.
  [[nodiscard]] const char* what() const noexcept override;

 private:
  Condition condition_;
};

/// The description of `condition` that the failure report prints, e.g. "Empty" or
/// `Io: flushOut "<stdout>" failed with SysErr: No space left on device [nospc]`.
[[nodiscard]] std::string failureMessage(const Condition& condition);

/// The `SysErr` for an error number: its system text and the number.
[[nodiscard]] SysErr sysErr(int code) noexcept;

}  // namespace stringset::selfcheck
