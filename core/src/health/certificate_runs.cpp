#include "qor/inventory/tree_rows.hpp"
#include "qor/health/certificate_runs.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <unordered_set>

#include "qor/health/health_rows.hpp"
#include "qor/log/log.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/runtime/task_set.hpp"
#include "qor/store/store.hpp"
#include "qor/tlscheck/certificate_check.hpp"
#include "qor/tlscheck/certificate_summary.hpp"

namespace qor {
namespace {

constexpr Logger kLog("qor_core::core::healthops");

struct RunHost {
  Uuid id;
  std::vector<CertificateStatus> previous;
  std::vector<std::optional<CertificateStatus>> places;
};

struct Job {
  std::string label;
  std::string url;
  std::size_t host = 0;
  std::size_t place = 0;
};

bool reusable(const CertificateStatus& status, std::int64_t now, bool forced) {
  if (forced) return false;
  // A result dated in the future counts as very old.
  if (status.checked_at_ms > now) return false;
  const std::int64_t age = now - status.checked_at_ms;
  return age < kCertificateResultLifetimeMs && (age < kCertificateRetryMs || !status.error);
}

std::vector<RunHost> plan_run(const std::vector<Host>& hosts, const HealthState& health, std::int64_t now,
                              bool forced, std::vector<Job>& jobs) {
  std::vector<RunHost> run;
  for (const Host& host : hosts) {
    RunHost entry{host.id, {}, {}};
    if (auto current = health.host_health(host.id)) entry.previous = std::move(current->certificates);
    std::unordered_set<std::string> taken;
    for (const ServiceLink& link : host.service_links) {
      if (!parse_https_address(link.url) || !taken.insert(link.url).second) continue;
      const auto previous = std::find_if(entry.previous.begin(), entry.previous.end(),
                                         [&](const CertificateStatus& s) { return s.url == link.url; });
      if (previous != entry.previous.end() && reusable(*previous, now, forced)) {
        CertificateStatus kept = *previous;
        kept.label = link.label;
        entry.places.emplace_back(std::move(kept));
      } else {
        jobs.push_back(Job{link.label, link.url, run.size(), entry.places.size()});
        entry.places.emplace_back();
      }
    }
    run.push_back(std::move(entry));
  }
  return run;
}

struct Loaded {
  std::vector<Host> hosts;
};

}  // namespace

tl::expected<void, CoreError> ensure_certificates_loaded(HealthState& health, Store& store) {
  if (health.certificates_loaded()) return {};
  auto saved = load_saved_certificates(store);
  if (!saved) return tl::unexpected(std::move(saved.error()));
  health.load_certificates(std::move(*saved));
  return {};
}

asio::awaitable<tl::expected<std::vector<HostHealth>, CoreError>> certificate_check_run(HealthRunContext context,
                                                                                        std::optional<Uuid> host,
                                                                                        bool forced) {
  using Out = tl::expected<std::vector<HostHealth>, CoreError>;
  auto store = context.store();
  if (!store) co_return tl::unexpected(std::move(store.error()));
  auto read = [health = context.health, store = *store]() -> tl::expected<Tree, CoreError> {
    if (auto loaded = ensure_certificates_loaded(*health, *store); !loaded) return tl::unexpected(loaded.error());
    return load_tree(*store);
  };
  auto tree = co_await run_blocking(*context.pool, std::move(read));
  store->reset();
  if (!tree) co_return tl::unexpected(std::move(tree.error()));
  std::vector<Host> hosts = std::move(tree->hosts);
  std::unordered_set<Uuid> all_ids;
  for (const Host& h : hosts) all_ids.insert(h.id);
  if (host) {
    if (all_ids.count(*host) == 0) co_return tl::unexpected(CoreError::not_found("host"));
    std::erase_if(hosts, [&](const Host& h) { return h.id != *host; });
  }

  auto [lock_error, permit] = co_await context.health->certificate_check_lock().acquire(1, asio::experimental::as_tuple(asio::use_awaitable));
  if (lock_error) co_return tl::unexpected(CoreError::internal("certificate checks stopped"));

  std::vector<Job> jobs;
  std::vector<RunHost> run = plan_run(hosts, *context.health, context.clock->system_ms(), forced, jobs);

  auto executor = co_await asio::this_coro::executor;
  auto semaphore = std::make_shared<Semaphore>(kCertificateChecksAtOnce);
  auto results = std::make_shared<std::vector<std::optional<CertificateStatus>>>(jobs.size());
  {
    TaskSet tasks(executor);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      auto task = [](std::shared_ptr<Semaphore> semaphore, std::shared_ptr<Clock> clock, Job job, std::size_t index,
                     std::shared_ptr<std::vector<std::optional<CertificateStatus>>> results) -> asio::awaitable<void> {
        auto [error, slot] = co_await semaphore->acquire(1, asio::experimental::as_tuple(asio::use_awaitable));
        if (error) co_return;
        (*results)[index] = co_await check_service_certificate(*clock, job.label, job.url);
      };
      tasks.spawn(task(semaphore, context.clock, jobs[i], i, results));
    }
    co_await tasks.join();
  }
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if ((*results)[i]) run[jobs[i].host].places[jobs[i].place] = std::move((*results)[i]);
  }

  bool changed = false;
  for (RunHost& entry : run) {
    std::vector<CertificateStatus> list;
    for (auto& place : entry.places) {
      if (place) list.push_back(std::move(*place));
    }
    if (list == entry.previous) continue;
    context.health->set_certificates(entry.id, std::move(list));
    changed = true;
  }
  if (!host) context.health->retain_hosts(all_ids);
  if (changed) {
    // A vault locked meanwhile skips the save quietly.
    if (auto again = context.store()) {
      auto save = [health = context.health, store = *again]() {
        return save_certificates(*store, health->certificate_lists());
      };
      auto saved = co_await run_blocking(*context.pool, std::move(save));
      if (!saved) co_return tl::unexpected(std::move(saved.error()));
    }
  }
  if (host) co_return Out(context.health->get_health(std::vector<Uuid>{*host}));
  co_return Out(context.health->get_health(std::nullopt));
}

asio::awaitable<void> health_run_task(HealthRunContext context) {
  constexpr auto kPeriod = std::chrono::seconds(60);
  auto next = context.clock->now();
  for (;;) {
    if (!context.store()) {
      context.health->drop_certificates_on_lock();
    } else {
      auto outcome = co_await certificate_check_run(context, std::nullopt, false);
      if (!outcome) kLog.debug("certificate checks: " + outcome.error().message());
    }
    // Ticks missed while a run went on are skipped, not made up.
    next += kPeriod;
    const auto now = context.clock->now();
    while (next <= now) next += kPeriod;
    co_await context.clock->sleep_until(next);
  }
}

}  // namespace qor
