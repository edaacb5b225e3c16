#pragma once

// Remote editing: a file of an open SFTP session is copied into a private
// working folder, watched there, and uploaded back after every save. Each
// edit has its own folder, its own watcher (a thread reading inotify) and
// its own task, which waits 700 ms after the first change of a save so
// that the many notifications of one save lead to one upload.
//
// The registry's mutex is held only to add, find or remove an edit; no
// lock is held across a wait.
//
// A save is uploaded only while the file on the host still has the size
// and time it had when it was opened (or last uploaded): a change made on
// the host meanwhile is never overwritten, the save fails with a text that
// says so. A link is written through, to the file it names. Working copies
// hold the user's files: they go at every lock, when the manager goes (the
// engine's exit), and at the next start for any an earlier run left; each
// edit holds a lock file beside its folder, so a start never takes the
// folders of another running engine.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"
#include "qor/module/needed.hpp"
#include "qor/module/ports.hpp"
#include "qor/sftp/fs_ops.hpp"
#include "qor/sftp/sftp_sides.hpp"

namespace qor {

class BlockingPool;
class Clock;

struct RemoteEditInfo {
  Uuid id;
  Uuid sftp_id;
  std::string remote_path;
  std::string local_path;

  friend bool operator==(const RemoteEditInfo&, const RemoteEditInfo&) = default;
  static constexpr auto json_fields() {
    return json::record("RemoteEditInfo", json::field("id", &RemoteEditInfo::id),
                        json::field("sftpId", &RemoteEditInfo::sftp_id),
                        json::field("remotePath", &RemoteEditInfo::remote_path),
                        json::field("localPath", &RemoteEditInfo::local_path));
  }
};

struct RemoteEditSaved {
  RemoteEditInfo edit;
  std::optional<std::string> error;

  friend bool operator==(const RemoteEditSaved&, const RemoteEditSaved&) = default;
  static constexpr auto json_fields() {
    return json::record("RemoteEditSaved", json::field("edit", &RemoteEditSaved::edit),
                        json::field("error", &RemoteEditSaved::error));
  }
};

// What an edit reaches: the bus its saves are announced on, the runtime its
// watch tasks run on, and the SFTP sessions its files are read from and
// written to.
struct EditPorts {
  std::shared_ptr<const EventPort> events;
  std::shared_ptr<const ConnectPort> connect;
  Needed<SftpSides> sides;
  std::shared_ptr<BlockingPool> blocking;
  std::shared_ptr<Clock> clock;
};

class EditManager : public std::enable_shared_from_this<EditManager> {
 public:
  static constexpr auto kSettleTime = std::chrono::milliseconds(700);

  // `edit_root` is the folder the working folders go in (…/Qorvane-edit).
  EditManager(EditPorts ports, std::filesystem::path edit_root);
  ~EditManager();

  // Ends every edit and removes its working copy (every lock does).
  void stop_all();

  asio::awaitable<tl::expected<RemoteEditInfo, CoreError>> start(Uuid sftp_id, std::string path);
  tl::expected<void, CoreError> stop(const Uuid& id);
  bool is_open(const Uuid& id) const;

  // What the host's file looked like when last read or written here.
  struct RemoteBaseline {
    std::uint64_t size = 0;
    std::optional<std::int64_t> modified;
    friend bool operator==(const RemoteBaseline&, const RemoteBaseline&) = default;
  };

  // One upload of the working copy: through a free "<path>.qorpart", swapped
  // in with a free "<path>.qorold", keeping the replaced file's permission
  // bits; refused when the host's file no longer matches `baseline`, which
  // a successful upload moves on.
  static asio::awaitable<tl::expected<void, CoreError>> upload(std::shared_ptr<EditManager> self,
                                                               RemoteEditInfo info, RemoteBaseline& baseline);

  struct Session;

 private:
  static asio::awaitable<void> watch_task(std::shared_ptr<EditManager> self, RemoteEditInfo info,
                                          std::shared_ptr<Session> session, RemoteBaseline baseline);
  // `size_seen` is the file's size at its stat: a file that goes on far
  // past it fails the download (FileSteps::open_read).
  asio::awaitable<tl::expected<RemoteEditInfo, CoreError>> download(const ResolvedEndpoint& side, Uuid sftp_id,
                                                                    std::string path, std::uint64_t size_seen,
                                                                    const std::filesystem::path& folder);
  // Removes the working folders no running engine holds.
  void remove_leftovers();

  EditPorts ports_;
  std::filesystem::path edit_root_;
  mutable std::mutex mutex_;
  std::map<Uuid, std::shared_ptr<Session>> sessions_;
};

}  // namespace qor

extern template struct qor::json::Codec<qor::RemoteEditInfo>;
extern template struct qor::json::Codec<qor::RemoteEditSaved>;
