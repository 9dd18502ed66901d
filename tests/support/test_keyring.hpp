#pragma once
// The throwaway keyring scripts/run_tests.sh starts for the suite and names in
// TARNVIK_TEST_KEYRING. A test that writes the Secret Service fails without it, rather than
// touch the operator's own keyring or pass without running.
#include "envstore/envstore.hpp"

namespace tarnvik::testing {

inline constexpr const char* kNoTestKeyring =
    "no test keyring: run the suite through scripts/run_tests.sh";

inline bool has_test_keyring() {
    return envstore::is_set("TARNVIK_TEST_KEYRING");
}

}  // namespace tarnvik::testing
