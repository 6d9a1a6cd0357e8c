// stringset-selfcheck: runs the fixed scenario groups against the string set and reports the first
// check that fails. Reads no argument, no environment variable and no file.
#include <exception>

#include "selfcheck/Run.hpp"

int main() {
  // First of all: when memory is short from the start, the runtime may find no room for the first
  // std::bad_alloc and call std::terminate; the handler reports it as the run reports any bad_alloc.
  std::set_terminate(stringset::selfcheck::reportTerminate);
  return stringset::selfcheck::runSelfCheck(stringset::selfcheck::scenarioGroups());
}
