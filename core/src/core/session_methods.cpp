// Answers to pending prompts, the list of prompts still waiting, and the
// user's highlight sets.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "method_table.hpp"
#include "qor/api/methods_session.hpp"
#include "qor/engine/event_bus.hpp"
#include "qor/engine/prompt_registry.hpp"
#include "qor/json/record_impl.hpp"
#include "qor/session/highlight.hpp"
#include "qor/store/store.hpp"

namespace qor::methods {
namespace {

// --- Prompts ----------------------------------------------------------------------

// No vault check: a prompt may be answered while the vault is locked, and
// locking has already dropped every prompt that waited, so such an answer
// fails like one to an id never raised. Only the interactive registry can
// hold a prompt; the background one refuses every question at once.
Reply respond_prompt(Core& core, api::RespondPrompt& fields) {
  if (auto answered = core.prompts()->respond(fields.id, std::move(fields.response)); !answered) {
    return tl::unexpected(std::move(answered.error()));
  }
  return api::Response::unit();
}

Reply list_pending_prompts(Core& core) {
  // The questions can name hosts and users: only an unlocked vault shows them.
  if (auto store = core.store(); !store) return tl::unexpected(std::move(store.error()));
  return api::Response::of(api::ResponseKind::PendingPrompts, core.prompts()->list());
}

// --- Highlight sets ---------------------------------------------------------------

// A save or delete reads the whole row and writes it back; two of them in
// the same moment would lose one change, so they take turns here.
std::mutex& highlight_row_mutex() {
  static std::mutex mutex;
  return mutex;
}

// An absent or unreadable row reads as no sets; a database failure is an
// error.
Core::Result<std::vector<HighlightSet>> read_stored_sets(Store& store) {
  return store.settings_read_json<HighlightSet>(settings_key::kHighlightSets);
}

Reply write_stored_sets(Core& core, Store& store, const std::vector<HighlightSet>& sets) {
  if (auto written = store.put_setting(settings_key::kHighlightSets, sets); !written) {
    return tl::unexpected(std::move(written.error()));
  }
  core.events().publish(Event(EventKind::HighlightSetsChanged));
  return api::Response::unit();
}

Reply list_highlight_sets(Core& core) {
  std::vector<HighlightSet> sets = builtin_highlight_sets();
  auto store = core.store();
  if (!store) return tl::unexpected(std::move(store.error()));
  auto stored = read_stored_sets(**store);
  if (!stored) return tl::unexpected(std::move(stored.error()));
  sets.insert(sets.end(), std::make_move_iterator(stored->begin()), std::make_move_iterator(stored->end()));
  return api::Response::of(api::ResponseKind::HighlightSets, sets);
}

Reply save_highlight_set(Core& core, api::SaveHighlightSet& fields) {
  auto store = core.store();
  if (!store) return tl::unexpected(std::move(store.error()));
  HighlightSet& set = fields.set;
  if (auto valid = validate_highlight_set(set); !valid) return tl::unexpected(std::move(valid.error()));

  std::lock_guard turn(highlight_row_mutex());
  auto stored = read_stored_sets(**store);
  if (!stored) return tl::unexpected(std::move(stored.error()));
  auto same = std::find_if(stored->begin(), stored->end(), [&](const HighlightSet& s) { return s.id == set.id; });
  if (same != stored->end()) {
    *same = set;
  } else if (stored->size() >= kHighlightSetsMax) {
    return tl::unexpected(CoreError::invalid_input("too many sets"));
  } else {
    stored->push_back(set);
  }
  if (auto written = write_stored_sets(core, **store, *stored); !written) return written;
  return api::Response::of(api::ResponseKind::HighlightSet, set);
}

Reply delete_highlight_set(Core& core, api::DeleteHighlightSet& fields) {
  auto store = core.store();
  if (!store) return tl::unexpected(std::move(store.error()));

  std::lock_guard turn(highlight_row_mutex());
  auto stored = read_stored_sets(**store);
  if (!stored) return tl::unexpected(std::move(stored.error()));
  // Every set with the id goes: a row written by an older copy or restored
  // from a backup may hold one id twice.
  const auto removed = std::erase_if(*stored, [&](const HighlightSet& s) { return s.id == fields.id; });
  if (removed == 0) return tl::unexpected(CoreError::not_found("highlight set"));
  return write_stored_sets(core, **store, *stored);
}

}  // namespace

void add_session_methods(MethodTable& table) {
  table.add_inline<api::RespondPrompt, &respond_prompt>();
  table.add_inline<&list_pending_prompts>(api::Method::ListPendingPrompts);
  table.add_inline<&list_highlight_sets>(api::Method::ListHighlightSets);
  table.add_inline<api::SaveHighlightSet, &save_highlight_set>();
  table.add_inline<api::DeleteHighlightSet, &delete_highlight_set>();
}

}  // namespace qor::methods
