#pragma once
// The one writer of telemetry_events.
#include "base/result.hpp"
#include "db/pool.hpp"
#include "telemetry/event/telemetry_event.hpp"

namespace tarnvik::db {

// Checks every field against its limits (first failure wins, in a fixed order) and inserts
// the row with the database clock as created_at. Failures come back as one display text:
// "Campo de telemetria inválido: {column}", "Métrica de telemetria não pode ser negativa ou
// não finita.", "Status de trace inválido.", "Status de guardrail inválido.", "Payload de
// telemetria deve ser JSON válido e limitado.", or the database error's text.
Status insert_telemetry_event(DbConn& conn, const telemetry::event::TelemetryEvent& event);

}  // namespace tarnvik::db
