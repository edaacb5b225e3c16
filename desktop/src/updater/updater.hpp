#pragma once

// The desktop updater: the update server's manifest over HTTPS (libcurl),
// the comparison with the running version, the package download with its
// signature checked against the build's public key before anything is
// written, and the installation, which writes the new program beside the
// running one, checks it again, renames it over and starts it.
//
// The public key is build configuration, never a setting: a build without
// one sends nothing and says updates are not set up. The test environment
// (QOR_TEST_UPDATE_URL, QOR_TEST_UPDATE_CA) is honoured only where the test
// program turns it on, so no environment can redirect a real build's checks
// or replace its trust.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "qor/json/record.hpp"
#include "updater/update_prefs.hpp"

namespace qor::desktop {

template <class T>
using UpdateResult = tl::expected<T, std::string>;

// What a package download may take: the feed is not trusted until the
// signature has been checked at the end, so its size and time are bounded
// before that.
struct DownloadLimits {
  // The most a package may be, whatever the feed announces; a manifest that
  // announces more, or nothing at all (0), is refused.
  std::uint64_t max_bytes = std::uint64_t{512} << 20;
  // A download slower than this many bytes a second for that many seconds
  // has stalled.
  long low_speed_bytes = 1024;
  long low_speed_seconds = 60;
  // The longest a download may take in all.
  std::chrono::milliseconds total = std::chrono::hours(2);
};

struct UpdateBuild {
  // The running version, semantic-version text.
  std::string version;
  // The minisign public key (base64 of the key file); empty: not set up.
  std::string public_key;
  // How the program was shipped (appimage, deb, rpm); none when unpackaged.
  std::optional<std::string> installer_kind;
  // The test program's switch for QOR_TEST_UPDATE_URL and QOR_TEST_UPDATE_CA.
  bool honour_test_environment = false;
  // The program file an update replaces.
  std::filesystem::path program;
  DownloadLimits download;
};

// Process-wide, fixed at start.
UpdateBuild& update_build();

inline constexpr std::string_view kUpdatesNotSetUp = "updates are not set up in this build";
inline constexpr std::string_view kNoPendingUpdate = "no update has been found yet; check again";

struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::string notes;
  std::optional<std::string> date;
  std::optional<std::string> download_page;
  std::optional<std::string> manual_reason;
  static constexpr auto json_fields() {
    using U = UpdateInfo;
    return json::record("UpdateInfo", json::field("version", &U::version),
                        json::field("currentVersion", &U::current_version), json::field("notes", &U::notes),
                        json::field("date", &U::date), json::field("downloadPage", &U::download_page),
                        json::field("manualReason", &U::manual_reason));
  }
};

// What the install step needs of a found update. `version` is the one its
// signature names.
struct UpdateHandle {
  std::string version;
  std::string url;
  std::string signature;
  // The package's size as the manifest gives it, when it does: 1 byte to
  // the download's bound.
  std::optional<std::uint64_t> size;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> ca_pem;
};

// The slots a check and the install commands share.
class PendingUpdate {
 public:
  void put(UpdateHandle handle) {
    std::lock_guard lock(mutex_);
    handle_ = std::move(handle);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    handle_.reset();
  }
  UpdateResult<UpdateHandle> take() {
    std::lock_guard lock(mutex_);
    if (!handle_) return tl::unexpected(std::string(kNoPendingUpdate));
    return std::exchange(handle_, std::nullopt).value();
  }

 private:
  std::mutex mutex_;
  std::optional<UpdateHandle> handle_;
};

// Semantic-version order, the build part the last tie-break.
std::optional<int> compare_versions(std::string_view a, std::string_view b);
// The release version a signature's trusted comment names: its field
// "version:<semantic version>" among fields parted by tabs or spaces.
std::optional<std::string> signed_version(std::string_view trusted_comment);
// The base URL checks go to, without trailing slashes.
std::string update_base_url();
std::vector<std::pair<std::string, std::string>> update_request_headers(const UpdatePrefs& prefs,
                                                                         std::string_view version);

// One check: null when nothing newer, an UpdateInfo, or a failure text.
UpdateResult<std::optional<UpdateInfo>> updater_check(PendingUpdate& pending, const UpdatePrefs& prefs);

// A downloaded package, kept as it arrives in a file of its own in the
// user's private temporary folder rather than in memory, which a package of
// hundreds of megabytes, held until the program quits, would weigh down. The
// file has no name (or loses it at once where the folder's file system
// cannot make one without), so only this process reaches it and nothing is
// left behind when it ends. Closed when dropped.
class UpdatePackage {
 public:
  // An empty package in `folder`, which is made private when missing.
  static UpdateResult<UpdatePackage> create(const std::filesystem::path& folder);
  // The same in the user's private temporary folder.
  static UpdateResult<UpdatePackage> create();

  UpdatePackage(UpdatePackage&& other) noexcept;
  UpdatePackage& operator=(UpdatePackage&& other) noexcept;
  UpdatePackage(const UpdatePackage&) = delete;
  UpdatePackage& operator=(const UpdatePackage&) = delete;
  ~UpdatePackage();

  UpdateResult<void> append(std::span<const std::uint8_t> bytes);
  std::uint64_t size() const noexcept { return size_; }
  // For reading at an offset (pread); the position is the writer's.
  int fd() const noexcept { return fd_; }

 private:
  explicit UpdatePackage(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// The package, its signature checked; `progress` gets the bytes so far and
// the announced size.
using DownloadProgress = std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;
UpdateResult<UpdatePackage> download_update(const UpdateHandle& handle, const DownloadProgress& progress);

// Checks the package again, writes it beside `program`, checks what landed
// there, and renames that over the program.
UpdateResult<void> install_update(const UpdateHandle& handle, const UpdatePackage& package,
                                  const std::filesystem::path& program);

}  // namespace qor::desktop
