#pragma once
// Closing of agentic tasks that a previous process left open; the ledger module provides
// it (see db/agentic/recovery.hpp) on a bare wrapper connection.
#include "db/agentic/recovery.hpp"
