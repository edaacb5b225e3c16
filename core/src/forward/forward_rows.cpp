// The saved port forwards. A new row goes after every other forward; an
// update keeps its row's place.

#include "qor/events/events.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/forward/forward_rows.hpp"

#include <string>
#include <utility>

#include "qor/base/text.hpp"
#include "qor/inventory/inventory_cleanups.hpp"
#include "qor/inventory/inventory_ids.hpp"
#include "qor/store/backup_merge.hpp"
#include "qor/store/sql.hpp"
#include "qor/store/sql_rows.hpp"
#include "qor/store/store.hpp"

namespace qor {
namespace {

// Every column but the order, which a write places last.
constexpr std::string_view kForwardColumns =
    "id,host_id,label,kind,bind_address,bind_port,target_host,target_port,auto_start,account_id";

constexpr std::size_t kMaxAddressBytes = 255;

bool has_white_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_white_space(next_utf8_char(text, i))) return true;
  }
  return false;
}

bool address_ok(std::string_view text) { return text.size() <= kMaxAddressBytes && !has_white_space(text); }

template <class T>
bool take(sql::Result<T> read, T& out, std::optional<CoreError>& error) {
  if (!read) {
    if (!error) error = std::move(read.error());
    return false;
  }
  out = std::move(*read);
  return true;
}

sql::Result<PortForward> forward_from_row(const sql::Statement& row) {
  std::optional<CoreError> error;
  PortForward forward;
  std::string id, host_id, kind;
  std::optional<std::string> account_id;
  bool auto_start = false;
  take(row.text(0), id, error);
  take(row.text(1), host_id, error);
  take(row.opt_text(2), forward.label, error);
  take(row.text(3), kind, error);
  take(row.text(4), forward.bind_address, error);
  take(row.u16(5), forward.bind_port, error);
  take(row.opt_text(6), forward.target_host, error);
  take(row.opt_u16(7), forward.target_port, error);
  take(row.boolean(8), auto_start, error);
  take(row.opt_text(9), account_id, error);
  if (error) return tl::unexpected(std::move(*error));
  forward.id = sql::row_uuid(id);
  forward.host_id = sql::row_uuid(host_id);
  // Written only by this file: an unknown text is a damaged row.
  auto parsed = forward_kind_from_text(kind);
  if (!parsed) return tl::unexpected(CoreError::db("unknown port forward kind " + kind));
  forward.kind = *parsed;
  forward.auto_start = auto_start;
  forward.account_id = sql::row_opt_uuid(account_id);
  return forward;
}

sql::Result<std::vector<PortForward>> query_forwards(sql::Connection& db, std::string_view rest,
                                                    const std::optional<std::string>& parameter) {
  auto statement = db.prepare("SELECT " + std::string(kForwardColumns) + " FROM port_forwards " + std::string(rest));
  if (!statement) return tl::unexpected(std::move(statement.error()));
  if (statement->parameter_count() > 0) {
    if (auto bound = statement->bind(1, parameter); !bound) return tl::unexpected(std::move(bound.error()));
  }
  std::vector<PortForward> out;
  for (;;) {
    auto more = statement->step();
    if (!more) return tl::unexpected(std::move(more.error()));
    if (!*more) break;
    auto forward = forward_from_row(*statement);
    if (!forward) return tl::unexpected(std::move(forward.error()));
    out.push_back(std::move(*forward));
  }
  return out;
}

sql::Status write_forward(sql::Connection& db, const PortForward& f) {
  auto statement = db.prepare(
      "INSERT INTO port_forwards (" + std::string(kForwardColumns) + ",sort_order)\n"
      "             VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,\n"
      "                (SELECT coalesce(max(sort_order),0)+1 FROM port_forwards))\n"
      "             ON CONFLICT(id) DO UPDATE SET host_id=excluded.host_id, label=excluded.label,\n"
      "                kind=excluded.kind, bind_address=excluded.bind_address,\n"
      "                bind_port=excluded.bind_port, target_host=excluded.target_host,\n"
      "                target_port=excluded.target_port, auto_start=excluded.auto_start,\n"
      "                account_id=excluded.account_id");
  if (!statement) return tl::unexpected(std::move(statement.error()));
  auto& s = *statement;
  const std::optional<std::int64_t> target_port =
      f.target_port ? std::optional<std::int64_t>(*f.target_port) : std::nullopt;
  for (auto bound : {s.bind(1, f.id.to_string()), s.bind(2, f.host_id.to_string()), s.bind(3, f.label),
                     s.bind(4, forward_kind_text(f.kind)), s.bind(5, f.bind_address),
                     s.bind(6, std::int64_t{f.bind_port}), s.bind(7, f.target_host), s.bind(8, target_port),
                     s.bind_flag(9, f.auto_start), s.bind(10, sql::bind_opt_uuid(f.account_id))}) {
    if (!bound) return bound;
  }
  return s.execute();
}

}  // namespace

tl::expected<void, CoreError> validate_forward(PortForward& forward) {
  if (forward.label) {
    const std::string_view label = trim_white_space(*forward.label);
    forward.label = label.empty() ? std::nullopt : std::optional<std::string>(label);
  }
  forward.bind_address = std::string(trim_white_space(forward.bind_address));
  if (forward.bind_address.empty()) forward.bind_address = "127.0.0.1";
  if (!address_ok(forward.bind_address)) return tl::unexpected(CoreError::invalid_input("the listen address is not valid"));
  if (forward.kind == ForwardKind::Dynamic) {
    forward.target_host.reset();
    forward.target_port.reset();
    return {};
  }
  if (forward.target_host) {
    const std::string_view host = trim_white_space(*forward.target_host);
    forward.target_host = host.empty() ? std::nullopt : std::optional<std::string>(host);
  }
  if (!forward.target_host) return tl::unexpected(CoreError::invalid_input("enter the destination host"));
  if (!address_ok(*forward.target_host)) {
    return tl::unexpected(CoreError::invalid_input("the destination host is not valid"));
  }
  if (!forward.target_port || *forward.target_port == 0) {
    return tl::unexpected(CoreError::invalid_input("enter the destination port"));
  }
  return {};
}

tl::expected<PortForward, CoreError> save_forward(Store& store, PortForward forward) {
  if (auto ok = validate_forward(forward); !ok) return tl::unexpected(std::move(ok.error()));
  if (auto host = get_host(store, forward.host_id); !host) return tl::unexpected(std::move(host.error()));
  if (forward.id.is_nil()) forward.id = Uuid::v4();
  auto written = store.with_connection([&](sql::Connection& db) { return write_forward(db, forward); });
  if (!written) return tl::unexpected(std::move(written.error()));
  return get_forward(store, forward.id);
}

tl::expected<std::vector<PortForward>, CoreError> list_forwards(Store& store, const std::optional<Uuid>& host_id) {
  return store.with_connection([&](sql::Connection& db) {
    return query_forwards(db, "WHERE (?1 IS NULL OR host_id=?1)\n             ORDER BY sort_order, rowid",
                          sql::bind_opt_uuid(host_id));
  });
}

tl::expected<PortForward, CoreError> get_forward(Store& store, const Uuid& id) {
  auto found = store.with_connection(
      [&](sql::Connection& db) { return query_forwards(db, "WHERE id=?1", id.to_string()); });
  if (!found) return tl::unexpected(std::move(found.error()));
  if (found->empty()) return tl::unexpected(CoreError::not_found("port forward"));
  return std::move(found->front());
}

tl::expected<void, CoreError> delete_forward(Store& store, const Uuid& id) {
  return store.with_connection([&](sql::Connection& db) -> tl::expected<void, CoreError> {
    auto statement = db.prepare("DELETE FROM port_forwards WHERE id=?1");
    if (!statement) return tl::unexpected(std::move(statement.error()));
    if (auto bound = statement->bind(1, id.to_string()); !bound) return bound;
    if (auto done = statement->execute(); !done) return done;
    if (db.changes() == 0) return tl::unexpected(CoreError::not_found("port forward"));
    return {};
  });
}

void add_forward_cleanups(InventoryCleanups& cleanups) {
  cleanups.add([](sql::Connection& db, const InventoryRemoval& removal) -> sql::Status {
    if (auto ok = run_for_each_id(db, "DELETE FROM port_forwards WHERE host_id=?1", removal.hosts); !ok) return ok;
    return run_for_each_id(db, "UPDATE port_forwards SET account_id=NULL WHERE account_id=?1", removal.accounts);
  });
}

namespace {

using K = ObjectKind;

// The forward's label, else what it listens on and where it leads.
std::string forward_name(const PortForward& f) {
  if (f.label && !f.label->empty()) return *f.label;
  if (f.target_host && f.target_port) {
    return f.bind_address + ":" + std::to_string(f.bind_port) + " \u2192 " + *f.target_host + ":" +
           std::to_string(*f.target_port);
  }
  return "SOCKS " + f.bind_address + ":" + std::to_string(f.bind_port);
}

// A forward is recognised by its host, kind and listening address; one of a
// copied host belongs to the copy, and one whose host is in neither the file
// nor the store is left out.
BackupMerge forward_merge() {
  return BackupMerge{
      .kind = K::Forward,
      .check =
          [](BackupPayload& p, std::vector<std::string>& notes) {
            std::erase_if(p.forwards, [&](PortForward& f) {
              auto ok = validate_forward(f);
              if (ok) return false;
              notes.push_back("A port forward was left out: " + ok.error().message());
              return true;
            });
            drop_repeated_ids(p.forwards, "port forward", forward_name, notes);
          },
      .ids = [](const BackupPayload& p) { return record_ids(p.forwards); },
      .match =
          [](ImportPlan& plan) {
            auto key = [](const std::string& host, const PortForward& f) {
              static constexpr std::string_view kWords[] = {"Local", "Remote", "Dynamic"};
              return host + "|" + std::string(kWords[static_cast<std::size_t>(f.kind)]) + "|" + f.bind_address + "|" +
                     std::to_string(f.bind_port);
            };
            match_import_records(plan, K::Forward, match_entries(plan.file->forwards, [&](const PortForward& f) {
                                   return key(translate_reference(plan, K::Host, f.host_id).value_or(f.host_id).to_string(), f);
                                 }),
                                 match_entries(plan.current->forwards,
                                               [&](const PortForward& f) { return key(f.host_id.to_string(), f); }),
                                 true);
          },
      .describe =
          [](ImportPlan& plan) {
            const BackupPayload& f = *plan.file;
            auto tr = [&](ObjectKind kind, const std::optional<Uuid>& id) { return translate_reference(plan, kind, id); };
            describe_records(plan, K::Forward, f.forwards, plan.current->forwards, true,
                             [&](const PortForward& r, const PortForward* o, ImportConflict& item, ImportDifferences& d) {
                               item.name = forward_name(r);
                               if (const Host* h = find_record(f.hosts, r.host_id.to_string())) item.detail = h->name;
                               if (!o) return;
                               item.existing_name = forward_name(*o);
                               d.add_if(tr(K::Host, r.host_id).value_or(r.host_id) != o->host_id, "host");
                               d.add_if(r.label != o->label, "label");
                               d.add_if(r.kind != o->kind || r.bind_address != o->bind_address ||
                                            r.bind_port != o->bind_port,
                                        "listen address");
                               d.add_if(r.target_host != o->target_host || r.target_port != o->target_port, "destination");
                               d.add_if(r.auto_start != o->auto_start, "auto-start");
                               d.add_if(tr(K::Account, r.account_id) != o->account_id, "account");
                             });
          },
      .follow = [](ImportMerge& m) { m.follow_host(K::Forward, m.plan.file->forwards); },
      .write =
          [](ImportMerge& m) {
            m.write(K::Forward, m.plan.file->forwards, m.set.records.forwards, [&](PortForward& fw, const MergeResolution& r) {
              auto host = m.ref(K::Host, fw.host_id);
              if (!host) return false;
              fw.id = ImportMerge::target_uuid(r);
              fw.host_id = *host;
              fw.account_id = m.ref(K::Account, fw.account_id);
              return true;
            });
          },
  };
}

}  // namespace

void add_forward_backup_part(BackupParts& parts) {
  parts.add(BackupPart{
      // A restored forward goes after the forwards already kept.
      {{"port_forwards", std::string(kForwardColumns), std::string(kForwardColumns) + ",sort_order", "sort_order"}},
      [](Store& store, BackupPayload& payload, bool) -> Store::Status {
        auto forwards = list_forwards(store, std::nullopt);
        if (!forwards) return tl::unexpected(std::move(forwards.error()));
        payload.forwards = std::move(*forwards);
        return {};
      },
      [](sql::Connection& db, const std::vector<BackupCategory>& categories) -> sql::Status {
        if (!has_category(categories, BackupCategory::Hosts) && !has_category(categories, BackupCategory::Forwards)) {
          return {};
        }
        return db.exec("DELETE FROM port_forwards;");
      },
      [](sql::Connection& db, const RestoreSet& set) -> sql::Status {
        for (const PortForward& f : set.records.forwards) {
          if (auto ok = write_forward(db, f); !ok) return ok;
        }
        return {};
      },
      [](sql::Connection& db) -> sql::Status {
        auto accounts = inventory_ids_json(db, InventoryRows::Accounts);
        if (!accounts) return tl::unexpected(std::move(accounts.error()));
        auto hosts = inventory_ids_json(db, InventoryRows::Hosts);
        if (!hosts) return tl::unexpected(std::move(hosts.error()));
        auto ok = sql::run(db,
                           "UPDATE port_forwards SET account_id=NULL WHERE account_id IS NOT NULL\n"
                           "  AND account_id NOT IN (SELECT value FROM json_each(?1))",
                           *accounts);
        if (!ok) return ok;
        return sql::run(db, "DELETE FROM port_forwards WHERE host_id NOT IN (SELECT value FROM json_each(?1))", *hosts);
      },
      {forward_merge()},
      {{190, Event(EventKind::ForwardsChanged)}},
      [](BackupPayload& payload, std::span<const BackupCategory> categories, bool) {
        // Forwards hang under their hosts.
        if (!has_category(categories, BackupCategory::Hosts) || !has_category(categories, BackupCategory::Forwards)) {
          payload.forwards.clear();
        }
      },
      [](BackupPayload& payload, std::span<const BackupCategory> categories) {
        if (has_category(categories, BackupCategory::Hosts) || has_category(categories, BackupCategory::Forwards)) {
          payload.forwards.clear();
        }
      }});
}

}  // namespace qor
