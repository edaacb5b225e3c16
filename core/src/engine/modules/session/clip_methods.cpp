// Text clips: the user's own clips and the recent list that copies in the
// terminals and on the system clipboard fill. Every change tells the
// windows which scope's list changed; a failed store call tells nobody.

#include <optional>
#include <utility>

#include "engine/modules/session/session_module.hpp"
#include "module/method_registry.hpp"
#include "qor/settings/settings_snapshot.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/json/record_impl.hpp"
#include "qor/session/clip_requests.hpp"
#include "qor/session/clip_rows.hpp"
#include "qor/session/clips.hpp"
#include "qor/settings/settings_rows.hpp"
#include "qor/store/store.hpp"

namespace qor::methods {
namespace {

void publish_changed(SessionModule& module, const std::optional<Uuid>& host_id) {
  module.context().events().publish(Event(EventKind::ClipsChanged, ClipsChanged{host_id}));
}

Reply list_clips(SessionModule&, Store& store, api::ListClips& fields) {
  auto clips = qor::list_clips(store, fields.host_id);
  if (!clips) return tl::unexpected(std::move(clips.error()));
  return api::Response::of(api::ResponseKind::Clips, *clips);
}

Reply save_clip(SessionModule& module, Store& store, api::SaveClip& fields) {
  std::optional<std::optional<Uuid>> old_scope;
  if (fields.id) {
    auto old = get_clip(store, *fields.id);
    if (!old) return tl::unexpected(std::move(old.error()));
    old_scope = old->host_id;
  }
  auto saved = qor::save_clip(store, fields.id, fields.input);
  if (!saved) return tl::unexpected(std::move(saved.error()));
  publish_changed(module, saved->host_id);
  // A clip moved to another scope leaves the old list changed as well.
  if (old_scope && *old_scope != saved->host_id) publish_changed(module, *old_scope);
  return api::Response::of(api::ResponseKind::Clip, *saved);
}

Reply capture_clip(SessionModule& module, Store& store, api::CaptureClip& fields) {
  const auto settings = module.context().settings().current();
  const std::optional<std::string> text = clip_capture_text(*settings, fields.source, fields.text);
  if (!text) return api::Response::of(api::ResponseKind::ClipCaptured, std::optional<Clip>{});
  auto clip = qor::capture_clip(store, *text, fields.host_id, fields.source, clip_keep_count(*settings));
  if (!clip) return tl::unexpected(std::move(clip.error()));
  publish_changed(module, fields.host_id);
  return api::Response::of(api::ResponseKind::ClipCaptured, std::optional<Clip>(*clip));
}

Reply delete_clip(SessionModule& module, Store& store, api::DeleteClip& fields) {
  auto removed = qor::delete_clip(store, fields.id);
  if (!removed) return tl::unexpected(std::move(removed.error()));
  publish_changed(module, removed->host_id);
  return api::Response::of(api::ResponseKind::Clip, *removed);
}

Reply restore_clip(SessionModule& module, Store& store, api::RestoreClip& fields) {
  if (auto ok = qor::restore_clip(store, fields.clip); !ok) return tl::unexpected(std::move(ok.error()));
  publish_changed(module, fields.clip.host_id);
  auto stored = get_clip(store, fields.clip.id);
  if (!stored) return tl::unexpected(std::move(stored.error()));
  return api::Response::of(api::ResponseKind::Clip, *stored);
}

Reply clear_recent_clips(SessionModule& module, Store& store, api::ClearRecentClips& fields) {
  if (auto removed = qor::clear_recent_clips(store, fields.host_id); !removed) {
    return tl::unexpected(std::move(removed.error()));
  }
  publish_changed(module, fields.host_id);
  return api::Response::unit();
}

// The listed clips may belong to any scope: one change of the global list
// makes every open list read again.
Reply reorder_clips(SessionModule& module, Store& store, api::ReorderClips& fields) {
  if (auto ok = qor::reorder_clips(store, fields.ids); !ok) return tl::unexpected(std::move(ok.error()));
  publish_changed(module, std::nullopt);
  return api::Response::unit();
}

}  // namespace

void add_clip_methods(MethodRegistry& r) {
  r.add<api::ListClips, &list_clips>(kOpenStore);
  r.add<api::SaveClip, &save_clip>(kOpenStore);
  r.add<api::CaptureClip, &capture_clip>(kOpenStore);
  r.add<api::DeleteClip, &delete_clip>(kOpenStore);
  r.add<api::RestoreClip, &restore_clip>(kOpenStore);
  r.add<api::ClearRecentClips, &clear_recent_clips>(kOpenStore);
  r.add<api::ReorderClips, &reorder_clips>(kOpenStore);
}

}  // namespace qor::methods
