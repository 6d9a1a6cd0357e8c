// stringset-selfcheck: runs the fixed scenario groups against the string set and reports the first
// check that fails. Reads no argument, no environment variable and no file.
#include "selfcheck/Run.hpp"

int main() { return stringset::selfcheck::runSelfCheck(stringset::selfcheck::scenarioGroups()); }
