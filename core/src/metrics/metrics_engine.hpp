#pragma once

// How the engine holds its monitoring: the metrics hub is a subsystem of the
// engine (it stops every monitor on lock and follows inventory changes),
// and the health state hangs off it. Built in Core::start; the scheduler
// and the periodic certificate run start with the background tasks.

#include <memory>

#include "qor/health/certificate_runs.hpp"

namespace qor {

class Core;
class HealthState;
class MetricsHub;
class Runtime;

namespace monitoring {

void install(Core& core);
void start_tasks(const Core& core, Runtime& runtime);
// Null only before install.
std::shared_ptr<MetricsHub> hub(const Core& core);
std::shared_ptr<HealthState> health(const Core& core);
HealthRunContext health_context(const Core& core);

}  // namespace monitoring
}  // namespace qor
