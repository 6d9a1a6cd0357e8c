// The failure type's descriptions.
#include "selfcheck/Failure.hpp"

#include <variant>

#include "selfcheck/ErrnoNames.hpp"

namespace stringset::selfcheck {

const char* Failure::what() const noexcept {
  switch (condition_.index()) {
    case 0:
      return "Empty";
    case 1:
      return "Fail";
    case 2:
      return "SysErr";
    default:
      return "Io";
  }
}

SysErr sysErr(int code) noexcept { return SysErr{errorText(code), code}; }

namespace {

void describe(std::string& out, const Empty&) { out += "Empty"; }

void describe(std::string& out, const Fail& fail) {
  out += "Fail: ";
  out += fail.text;
}

void describe(std::string& out, const SysErr& err) {
  out += "SysErr: ";
  out += err.message;
  out += " [";
  out += errorName(err.code);
  out += ']';
}

void describe(std::string& out, const Io& io) {
  out += "Io: ";
  out += io.operation;
  out += " \"<stdout>\" failed with ";
  std::visit([&out](const auto& cause) { describe(out, cause); }, io.cause);
}

}  // namespace

std::string failureMessage(const Condition& condition) {
  std::string out;
  std::visit([&out](const auto& c) { describe(out, c); }, condition);
  return out;
}

}  // namespace stringset::selfcheck
