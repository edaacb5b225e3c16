#pragma once

// Fleet runs in the store: one row per run in `fleet_runs`, one per host in
// `fleet_results`, and the remembered platform of each host that ran. Every
// function holds the store's lock for its call: run them on the blocking
// pool.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qor/fleet/fleet_records.hpp"
#include "qor/store/store.hpp"

namespace qor {

inline constexpr std::uint32_t kFleetRunsKept = 50;
inline constexpr std::int64_t kFleetRunMaxAgeMs = 2'592'000'000;  // 30 days

// The run with all its results, in one transaction.
Store::Status insert_fleet_run(Store& store, const FleetRunDetail& run);
// One host's final result and its kept output.
Store::Status save_fleet_result(Store& store, const Uuid& run_id, const FleetHostResult& result,
                                const std::string& output);
// A host's start, kept so that a run the program's end cut short shows
// which hosts had started.
Store::Status mark_fleet_host_started(Store& store, const Uuid& run_id, std::uint32_t index, std::int64_t started_at);
Store::Status finish_fleet_run_row(Store& store, const Uuid& run_id, FleetRunStatus status, std::int64_t finished_at,
                                   const FleetCounts& counts);
// Newest first; a limit of 0 means 50, above 200 means 200.
Store::Result<FleetRunPage> list_fleet_runs(Store& store, std::optional<std::int64_t> before, std::uint32_t limit);
// NotFound "that fleet run is no longer kept".
Store::Result<FleetRunDetail> get_fleet_run(Store& store, const Uuid& run_id);
// NotFound "no output for that host".
Store::Result<FleetOutput> fleet_output(Store& store, const Uuid& run_id, std::uint32_t index);
// Whether a run row was there to delete.
Store::Result<bool> delete_fleet_run(Store& store, const Uuid& run_id);
// Walks the runs newest first, leaving `registered` ones alone and uncounted,
// and deletes those past `kept` or started before `cutoff`; gives their ids.
Store::Result<std::vector<Uuid>> prune_fleet_runs(Store& store, std::uint32_t kept, std::int64_t cutoff,
                                                  const std::vector<Uuid>& registered);
// Runs stored as running that no executor drives any more become
// interrupted, their unfinished hosts cancelled.
Store::Status cancel_interrupted_fleet_runs(Store& store, const std::vector<Uuid>& registered, std::int64_t now);

// Host id to Windows (true) or POSIX (false), as runs learned them.
std::map<Uuid, bool> read_host_platforms(Store& store);
// Writes the host's platform when it differs from what is remembered.
Store::Status remember_host_platform(Store& store, const Uuid& host_id, bool windows);

}  // namespace qor
