#include "sync/local_watcher.hpp"

#include <asio/dispatch.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/strand.hpp>
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "qor/sync/ignore_rules.hpp"

namespace qor {

namespace {
// Reads, writes and metadata changes are left out: opening a file is not
// a change.
constexpr std::uint32_t kMask =
    IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
}  // namespace

struct LocalWatcher::State : std::enable_shared_from_this<LocalWatcher::State> {
  // The descriptor lives on a strand of the runtime: each read re-arms the
  // next on whichever thread it completed, and the owner's close must not
  // land in the middle of that.
  State(asio::any_io_executor executor, int fd) : stream(asio::make_strand(executor), fd) {}
  asio::posix::stream_descriptor stream;
  std::function<void()> on_change;
  std::function<void(std::function<void()>)> offload;
  std::mutex mutex;
  std::unordered_map<int, std::string> folders;
  std::array<char, 16 * 1024> buffer{};

  // Watches the folder and every folder below it; false when the top one
  // cannot be watched.
  bool add_tree(const std::string& folder, std::string& error) {
    std::vector<std::string> pending{folder};
    bool first = true;
    while (!pending.empty()) {
      std::string current = std::move(pending.back());
      pending.pop_back();
      const int wd = ::inotify_add_watch(stream.native_handle(), current.c_str(), kMask | IN_ONLYDIR);
      if (wd < 0) {
        if (first) {
          error = std::strerror(errno);
          return false;
        }
        continue;
      }
      first = false;
      {
        std::lock_guard lock(mutex);
        folders[wd] = current;
      }
      DIR* dir = ::opendir(current.c_str());
      if (dir == nullptr) continue;
      while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == ".qor-trash") continue;
        const std::string child = current + "/" + name;
        struct stat info{};
        if (::lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) pending.push_back(child);
      }
      ::closedir(dir);
    }
    return true;
  }

  void read_more() {
    stream.async_read_some(asio::buffer(buffer), [self = shared_from_this()](std::error_code error, std::size_t n) {
      if (error) return;
      self->take(n);
      self->read_more();
    });
  }

  void take(std::size_t n) {
    bool wake = false;
    std::size_t at = 0;
    while (at + sizeof(inotify_event) <= n) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      at += sizeof(inotify_event) + event->len;
      std::string folder;
      {
        std::lock_guard lock(mutex);
        if (event->mask & IN_IGNORED) {
          folders.erase(event->wd);
          continue;
        }
        if (auto found = folders.find(event->wd); found != folders.end()) folder = found->second;
      }
      const std::string name = event->len > 0 ? std::string(event->name) : std::string();
      const std::string path = name.empty() ? folder : folder + "/" + name;
      if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) && name != ".qor-trash") {
        // Listing the new folder is disk work: it runs off the runtime.
        offload([weak = std::weak_ptr<State>(shared_from_this()), path] {
          if (auto self = weak.lock()) {
            std::string ignored;
            (void)self->add_tree(path, ignored);
          }
        });
      }
      if (!sync_housekeeping_path(path)) wake = true;
    }
    std::function<void()> callback;
    {
      std::lock_guard lock(mutex);
      callback = on_change;
    }
    if (wake && callback) callback();
  }
};

tl::expected<std::unique_ptr<LocalWatcher>, CoreError> LocalWatcher::start(asio::any_io_executor executor,
                                                                           const std::string& folder,
                                                                           std::function<void()> on_change,
                                                                           std::function<void(std::function<void()>)> offload) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return tl::unexpected(CoreError::internal(std::strerror(errno)));
  auto state = std::make_shared<State>(executor, fd);
  state->on_change = std::move(on_change);
  state->offload = std::move(offload);
  std::string error;
  if (!state->add_tree(folder, error)) return tl::unexpected(CoreError::internal(folder + ": " + error));
  asio::dispatch(state->stream.get_executor(), [state] { state->read_more(); });
  return std::unique_ptr<LocalWatcher>(new LocalWatcher(std::move(state)));
}

LocalWatcher::~LocalWatcher() {
  {
    std::lock_guard lock(state_->mutex);
    state_->on_change = nullptr;
  }
  asio::dispatch(state_->stream.get_executor(), [state = state_] {
    std::error_code ignored;
    state->stream.close(ignored);
  });
}

}  // namespace qor
