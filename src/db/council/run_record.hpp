#pragma once
// The JSON form of one council run, as the run's evidence hash covers it.
#include <string>

#include "db/council_runs.hpp"

namespace tarnvik::db::council {

// A 32-bit float as the run record writes it: the shortest digits that read back as the
// same value, plain for decimal exponents -6..12 ("0.75", "3.0"), else scientific
// ("1e-7", "1.5e+13"); non-finite values as "null".
std::string format_f32(float v);
// The run's compact JSON, fields in declaration order; the run's numbers are the engine's
// 32-bit floats, written as such.
std::string council_run_record_json(const CouncilRunRow& r);

}  // namespace tarnvik::db::council
