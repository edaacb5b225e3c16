#include "qor/edit/edit_manager.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "qor/events/events.hpp"
#include "qor/json/record_impl.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/notify.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/transfer/file_stream.hpp"

template struct qor::json::Codec<qor::RemoteEditInfo>;
template struct qor::json::Codec<qor::RemoteEditSaved>;

namespace qor {
namespace {

// What the watcher thread hands the edit's task: a count of changes seen
// (the task uploads when it has not handled the latest) and a wake-up.
struct ChangeSignal {
  std::atomic<std::uint64_t> changes{0};
  std::atomic<bool> closed{false};
  Notify wake;
};

// Watches one folder (not its subfolders) and counts the creations and
// modifications naming one file. A save by rename shows as the new file
// moved in; a save in place as a write.
class FolderWatcher {
 public:
  static tl::expected<std::unique_ptr<FolderWatcher>, std::string> start(const std::filesystem::path& folder,
                                                                         std::string file_name,
                                                                         std::shared_ptr<ChangeSignal> signal) {
    auto watcher = std::unique_ptr<FolderWatcher>(new FolderWatcher(std::move(file_name), std::move(signal)));
    watcher->inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watcher->inotify_ < 0) return tl::unexpected(std::string(std::strerror(errno)));
    watcher->stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (watcher->stop_ < 0) return tl::unexpected(std::string(std::strerror(errno)));
    constexpr std::uint32_t mask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM;
    if (::inotify_add_watch(watcher->inotify_, folder.c_str(), mask) < 0) {
      return tl::unexpected(std::string(std::strerror(errno)));
    }
    watcher->thread_ = std::thread([w = watcher.get()] { w->run(); });
    return watcher;
  }

  ~FolderWatcher() {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(stop_, &one, sizeof one);
      thread_.join();
    }
    if (inotify_ >= 0) ::close(inotify_);
    if (stop_ >= 0) ::close(stop_);
  }

 private:
  FolderWatcher(std::string file_name, std::shared_ptr<ChangeSignal> signal)
      : file_name_(std::move(file_name)), signal_(std::move(signal)) {}

  void run() {
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
      pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
      if (n <= 0) continue;
      bool matched = false;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && file_name_ == event->name) matched = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
      if (matched) {
        signal_->changes.fetch_add(1);
        signal_->wake.notify_one();
      }
    }
  }

  std::string file_name_;
  std::shared_ptr<ChangeSignal> signal_;
  int inotify_ = -1;
  int stop_ = -1;
  std::thread thread_;
};

asio::awaitable<tl::expected<void, std::string>> copy_stream(FileReader& reader, FileWriter& writer) {
  for (;;) {
    auto data = co_await reader.read();
    if (!data) {
      (void)co_await writer.shutdown();
      co_return tl::unexpected(std::move(data.error()));
    }
    if (data->empty()) co_return co_await writer.shutdown();
    if (auto written = co_await writer.write(std::move(*data)); !written) {
      (void)co_await writer.shutdown();
      co_return written;
    }
  }
}

// "<folder>.lock", beside an edit's working folder: held (flock) by the
// engine whose edit it is, for as long as the edit is open.
std::filesystem::path lock_file_of(const std::filesystem::path& folder) {
  std::filesystem::path lock = folder;
  lock += ".lock";
  return lock;
}

// The lock file opened and locked; -1 when another process holds it or it
// cannot be made.
int take_folder_lock(const std::filesystem::path& folder) {
  const int fd = ::open(lock_file_of(folder).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The working folder and its lock file go; the lock goes last, so no other
// start takes the folder while it is being removed.
void remove_working_folder(const std::filesystem::path& folder, int lock_fd) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::remove(lock_file_of(folder), ignored);
  if (lock_fd >= 0) ::close(lock_fd);
}

EditManager::RemoteBaseline baseline_of(const FsEntry& entry) { return {entry.size, entry.modified}; }

}  // namespace

struct EditManager::Session {
  RemoteEditInfo info;
  std::filesystem::path folder;
  int lock_fd = -1;
  std::shared_ptr<ChangeSignal> signal;
  std::unique_ptr<FolderWatcher> watcher;

  ~Session() {
    watcher.reset();
    if (signal) {
      signal->closed = true;
      signal->wake.notify_one();
    }
    if (!folder.empty()) remove_working_folder(folder, lock_fd);
  }
};

EditManager::EditManager(EditPorts ports, std::filesystem::path edit_root)
    : ports_(std::move(ports)), edit_root_(std::move(edit_root)) {
  remove_leftovers();
}

EditManager::~EditManager() = default;

void EditManager::remove_leftovers() {
  if (edit_root_.empty()) return;
  std::error_code error;
  std::filesystem::directory_iterator it(edit_root_, error);
  if (error) return;
  std::vector<std::filesystem::path> folders;
  for (const auto& entry : it) {
    std::error_code kind_error;
    if (entry.is_directory(kind_error) && !entry.is_symlink(kind_error)) folders.push_back(entry.path());
  }
  for (const auto& folder : folders) {
    const int fd = take_folder_lock(folder);
    if (fd < 0) continue;  // another engine's open edit
    remove_working_folder(folder, fd);
  }
}

void EditManager::stop_all() {
  auto ended = std::make_shared<std::map<Uuid, std::shared_ptr<Session>>>();
  {
    std::lock_guard lock(mutex_);
    ended->swap(sessions_);
  }
  if (ended->empty()) return;
  // Each session removes its folder as it goes: on the blocking pool, since
  // a lock may come on a runtime thread; here once the engine stops and the
  // pool takes no more, or the folders would stay behind.
  ports_.blocking->post_or_run_here([ended] { ended->clear(); });
}

bool EditManager::is_open(const Uuid& id) const {
  std::lock_guard lock(mutex_);
  return sessions_.count(id) != 0;
}

asio::awaitable<tl::expected<RemoteEditInfo, CoreError>> EditManager::start(Uuid sftp_id, std::string path) {
  auto side = co_await ports_.sides->session_for(FsEndpoint::sftp(sftp_id));
  if (!side) co_return tl::unexpected(std::move(side.error()));
  FsOps ops(*ports_.blocking);
  auto entry = co_await ops.stat(*side, path);
  if (!entry) co_return tl::unexpected(std::move(entry.error()));
  if (entry->kind == FsEntryKind::Dir) co_return tl::unexpected(CoreError::invalid_input("folders cannot be opened in an editor"));
  // The file a link names is the one edited and written back: the link
  // stays a link.
  auto own = co_await ops.lstat(*side, path);
  if (own && own->kind == FsEntryKind::Symlink) {
    auto target = co_await side->sftp->realpath(path);
    if (!target) co_return tl::unexpected(fs_sftp_error(target.error(), path));
    path = std::move(*target);
  }
  // The name becomes a local path: one that is not a plain name is refused.
  const std::string name = remote_file_name(path);
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) {
    co_return tl::unexpected(CoreError::invalid_input(path + ": not a file name"));
  }

  if (edit_root_.empty()) co_return tl::unexpected(CoreError::internal("there is no temporary folder for edited files"));
  const Uuid id = Uuid::v4();
  const std::filesystem::path folder = edit_root_ / id.to_string();
  auto make_folder = [root = edit_root_, folder]() -> tl::expected<int, CoreError> {
    std::error_code error;
    std::filesystem::create_directories(root, error);
    if (error) return tl::unexpected(CoreError::io(error));
    // Edited files can hold anything: only this user may look.
    ::chmod(root.parent_path().c_str(), 0700);
    ::chmod(root.c_str(), 0700);
    // The lock first: a start of another engine never takes this folder.
    const int lock_fd = take_folder_lock(folder);
    if (lock_fd < 0) return tl::unexpected(CoreError::io(std::error_code(errno, std::generic_category())));
    std::filesystem::create_directories(folder, error);
    if (error) {
      remove_working_folder(folder, lock_fd);
      return tl::unexpected(CoreError::io(error));
    }
    ::chmod(folder.c_str(), 0700);
    return lock_fd;
  };
  auto made = co_await run_blocking(*ports_.blocking, std::move(make_folder));
  if (!made) co_return tl::unexpected(std::move(made.error()));
  auto remove_folder = [folder, lock_fd = *made] {
    remove_working_folder(folder, lock_fd);
    return true;
  };

  auto info = co_await download(*side, sftp_id, path, entry->size, folder);
  if (!info) {
    // A failed start leaves nothing behind.
    (void)co_await run_blocking(*ports_.blocking, remove_folder);
    co_return tl::unexpected(std::move(info.error()));
  }
  auto session = std::make_shared<Session>();
  session->info = *info;
  session->folder = folder;
  session->lock_fd = *made;
  session->signal = std::make_shared<ChangeSignal>();
  auto watcher = FolderWatcher::start(folder, name, session->signal);
  auto executor = ports_.connect->executor();
  if (!watcher || !executor) {
    session.reset();  // removes the folder
    co_return tl::unexpected(CoreError::internal(watcher ? "the engine's runtime has not started" : watcher.error()));
  }
  session->watcher = std::move(*watcher);
  // What the host's file was before it was read; a save goes up only onto
  // that (the stat follows a link, as the edit does).
  asio::co_spawn(*executor, watch_task(shared_from_this(), *info, session, baseline_of(*entry)), asio::detached);
  {
    std::lock_guard lock(mutex_);
    sessions_.emplace(id, std::move(session));
  }
  co_return info;
}

asio::awaitable<tl::expected<RemoteEditInfo, CoreError>> EditManager::download(const ResolvedEndpoint& side,
                                                                               Uuid sftp_id, std::string path,
                                                                               std::uint64_t size_seen,
                                                                               const std::filesystem::path& folder) {
  RemoteEditInfo info;
  info.id = Uuid::parse(folder.filename().string()).value_or(Uuid::v4());
  info.sftp_id = sftp_id;
  info.remote_path = path;
  info.local_path = (folder / remote_file_name(path)).string();
  // Made 0600 before anything is written: never readable by others, never
  // a program.
  auto create = [local = info.local_path]() -> tl::expected<void, CoreError> {
    const int fd = ::open(local.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return tl::unexpected(CoreError::io(std::error_code(errno, std::generic_category())));
    ::close(fd);
    return {};
  };
  if (auto made = co_await run_blocking(*ports_.blocking, std::move(create)); !made) co_return tl::unexpected(made.error());
  FileSteps steps(*ports_.blocking);
  auto reader = co_await steps.open_read(side, path, 0, size_seen);
  if (!reader) co_return tl::unexpected(std::move(reader.error()));
  const ResolvedEndpoint here;
  auto writer = co_await steps.open_write(here, info.local_path, 0);
  if (!writer) {
    co_await (*reader)->close();
    co_return tl::unexpected(std::move(writer.error()));
  }
  auto copied = co_await copy_stream(**reader, **writer);
  co_await (*reader)->close();
  if (!copied) co_return tl::unexpected(CoreError::connection("downloading " + path + ": " + copied.error()));
  co_return info;
}

tl::expected<void, CoreError> EditManager::stop(const Uuid& id) {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return tl::unexpected(CoreError::not_found("edit " + id.to_string()));
    session = std::move(it->second);
    sessions_.erase(it);
  }
  std::error_code ignored;
  std::filesystem::remove_all(session->folder, ignored);
  return {};
}

asio::awaitable<void> EditManager::watch_task(std::shared_ptr<EditManager> self, RemoteEditInfo info,
                                              std::shared_ptr<Session> session, RemoteBaseline baseline) {
  // The task holds the signal, not the session: stopping drops the session.
  std::shared_ptr<ChangeSignal> signal = session->signal;
  session.reset();
  std::weak_ptr<EditManager> weak = self;
  self.reset();
  std::uint64_t handled = 0;
  for (;;) {
    if (signal->closed) co_return;
    if (signal->changes.load() == handled) {
      co_await signal->wake.notified(asio::use_awaitable);
      continue;
    }
    auto manager = weak.lock();
    if (!manager) co_return;
    co_await manager->ports_.clock->sleep_until(manager->ports_.clock->now() + kSettleTime);
    handled = signal->changes.load();
    if (!manager->is_open(info.id)) co_return;
    auto uploaded = co_await upload(manager, info, baseline);
    RemoteEditSaved saved{info, std::nullopt};
    if (!uploaded) saved.error = uploaded.error().message();
    manager->ports_.events->publish(Event(EventKind::RemoteEditSaved, std::move(saved)));
  }
}

asio::awaitable<tl::expected<void, CoreError>> EditManager::upload(std::shared_ptr<EditManager> self,
                                                                   RemoteEditInfo info, RemoteBaseline& baseline) {
  auto side = co_await self->ports_.sides->session_for(FsEndpoint::sftp(info.sftp_id));
  if (!side) co_return tl::unexpected(std::move(side.error()));
  const std::string& remote = info.remote_path;
  FsOps ops(*self->ports_.blocking);
  auto now = co_await ops.stat(*side, remote);
  if (!now) co_return tl::unexpected(std::move(now.error()));
  if (baseline_of(*now) != baseline) {
    co_return tl::unexpected(CoreError::invalid_input(
        remote + " was changed on the host since it was opened here: the save was not uploaded, so as not to "
                 "overwrite that change (close the edit and open the file again)"));
  }
  FileSteps steps(*self->ports_.blocking);
  auto partial = co_await steps.free_sibling(*side, remote, ".qorpart");
  if (!partial) co_return tl::unexpected(std::move(partial.error()));
  const ResolvedEndpoint here;
  // The working copy is this user's own file, of whatever size the editor
  // gave it.
  auto reader = co_await steps.open_read(here, info.local_path, 0, std::nullopt);
  if (!reader) co_return tl::unexpected(std::move(reader.error()));
  // The new file is made with the old one's permission bits, before it
  // holds any content, so a private file never shows its new content to
  // others; set-id bits follow once it is written.
  const std::uint32_t mode = now->mode.value_or(0600);
  auto writer = co_await steps.open_write(*side, *partial, 0, {}, FileCreation{mode, true});
  if (!writer) {
    co_await (*reader)->close();
    co_return tl::unexpected(std::move(writer.error()));
  }
  if ((mode & 07000) != 0) {
    SftpAttributes bits;
    bits.permissions = mode & 07777;
    (void)co_await side->sftp->setstat(*partial, bits);
  }
  auto copied = co_await copy_stream(**reader, **writer);
  co_await (*reader)->close();
  if (!copied) {
    (void)co_await steps.remove_file(*side, *partial);
    co_return tl::unexpected(CoreError::connection("uploading " + remote + ": " + copied.error()));
  }
  auto placed = co_await steps.replace_file(*side, *partial, remote);
  if (!placed) co_return placed;
  if (auto written = co_await ops.stat(*side, remote)) baseline = baseline_of(*written);
  co_return tl::expected<void, CoreError>();
}

}  // namespace qor
