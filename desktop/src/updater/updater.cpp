#include "updater/updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <span>
#include <sstream>

#include "qor/base/files.hpp"
#include "qor/base/text.hpp"
#include "qor/edit/temp_folder.hpp"
#include "qor/json/record_impl.hpp"
#include "qor/json/value.hpp"
#include "qor/log/log.hpp"
#include "qor/settings/app_settings.hpp"
#include "shell/fd_write.hpp"
#include "updater/minisign.hpp"

namespace qor::desktop {
namespace {

constexpr Logger kUpdaterLog{"qor_desktop_lib::updater"};
constexpr long kTimeoutSeconds = 30;
constexpr std::string_view kPlatform = "linux-x86_64";
constexpr std::string_view kNoPackage = "This release has no update package for this system on the update server.";
constexpr std::size_t kMaxManifestBytes = 1 << 20;
constexpr std::string_view kUnnamedVersion = "the package's signature does not name its version";

struct PackageEntry {
  std::string url;
  std::string signature;
  std::optional<std::uint64_t> size;
  static constexpr auto json_fields() {
    return json::record("PackageEntry", json::field("url", &PackageEntry::url),
                        json::field("signature", &PackageEntry::signature), json::field("size", &PackageEntry::size));
  }
};

struct Manifest {
  std::optional<std::string> version;
  std::optional<std::string> name;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, PackageEntry>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
  std::optional<std::uint64_t> size;
  static constexpr auto json_fields() {
    using M = Manifest;
    return json::record("Manifest", json::field("version", &M::version), json::field("name", &M::name),
                        json::field("notes", &M::notes), json::field("pub_date", &M::pub_date),
                        json::field("platforms", &M::platforms), json::field("url", &M::url),
                        json::field("signature", &M::signature), json::field("size", &M::size));
  }
};

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
  std::string build;
};

std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty() || text.size() > 18 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find(sep, start);
    out.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

std::optional<Version> parse_version(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  Version v;
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (v.build.empty()) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = split(text.substr(dash + 1), '.');
    for (const auto& part : v.pre) {
      if (part.empty()) return std::nullopt;
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto a = number(core[0]), b = number(core[1]), c = number(core[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

std::string version_text(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return std::string(text);
}

int compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const auto na = number(a[i]), nb = number(b[i]);
    if (na && nb) {
      if (*na != *nb) return *na < *nb ? -1 : 1;
    } else if (na || nb) {
      return na ? -1 : 1;  // numeric identifiers sort first
    } else if (a[i] != b[i]) {
      return a[i] < b[i] ? -1 : 1;
    }
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// RFC 3339 with "Z" for UTC and no trailing zeros in the fraction; none
// when the text is not such a time.
std::optional<std::string> rfc3339(std::string_view t) {
  auto digits = [&](std::size_t at, std::size_t n) {
    if (at + n > t.size()) return false;
    for (std::size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
    }
    return true;
  };
  if (!digits(0, 4) || t.size() < 20 || t[4] != '-' || !digits(5, 2) || t[7] != '-' || !digits(8, 2) ||
      (t[10] != 'T' && t[10] != 't') || !digits(11, 2) || t[13] != ':' || !digits(14, 2) || t[16] != ':' ||
      !digits(17, 2)) {
    return std::nullopt;
  }
  std::string out(t.substr(0, 10));
  out += 'T';
  out += t.substr(11, 8);
  std::size_t at = 19;
  if (at < t.size() && t[at] == '.') {
    std::size_t end = at + 1;
    while (end < t.size() && t[end] >= '0' && t[end] <= '9') ++end;
    if (end == at + 1) return std::nullopt;
    std::string fraction(t.substr(at + 1, end - at - 1));
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) out += "." + fraction;
    at = end;
  }
  const std::string_view zone = t.substr(at);
  if (zone == "Z" || zone == "z" || zone == "+00:00" || zone == "-00:00") return out + "Z";
  if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(at + 1, 2) && zone[3] == ':' &&
      digits(at + 4, 2)) {
    return out + std::string(zone);
  }
  return std::nullopt;
}

std::optional<std::string> test_environment(const char* name) {
  if (!update_build().honour_test_environment) return std::nullopt;
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Where a response's body goes: the manifest into memory, a package into
// its file as it arrives.
struct BodySink {
  std::vector<std::uint8_t>* memory = nullptr;
  UpdatePackage* file = nullptr;
};

// Progress goes to the page at most this often (and once at the end): the
// library hands over the body a buffer at a time, and a report for each would
// cost the download more than half its speed.
constexpr auto kProgressInterval = std::chrono::milliseconds(50);
// The library's receive buffer for a package: with its 16 KiB default every
// 16 KiB of a large package costs a wait on the socket and a call here.
constexpr long kDownloadBuffer = 512 * 1024;

struct Transfer {
  BodySink sink;
  CURL* curl = nullptr;
  const DownloadProgress* progress = nullptr;
  // The most the body may be. Every request has one: a feed is not trusted
  // with the size of what it sends.
  std::uint64_t limit = 0;
  // Set when the body was refused for passing `limit`.
  bool too_large = false;
  // Set when the body could not be kept.
  std::optional<std::string> keep_error;
  bool started = false;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> length;
  std::uint64_t reported = 0;
  std::chrono::steady_clock::time_point reported_at;

  void report() {
    reported = received;
    reported_at = std::chrono::steady_clock::now();
    (*progress)(reported, length);
  }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (!transfer->started) {
    transfer->started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) transfer->length = static_cast<std::uint64_t>(length);
    // An announced size past the limit is refused before any of it is kept.
    if (length > 0 && static_cast<std::uint64_t>(length) > transfer->limit) {
      transfer->too_large = true;
      return 0;
    }
    if (length > 0 && transfer->sink.memory) transfer->sink.memory->reserve(static_cast<std::size_t>(length));
  }
  // A body without an announced size, or longer than announced, stops at
  // the limit.
  if (bytes > transfer->limit - transfer->received) {
    transfer->too_large = true;
    return 0;
  }
  const auto* first = reinterpret_cast<const std::uint8_t*>(data);
  if (transfer->sink.memory) {
    transfer->sink.memory->insert(transfer->sink.memory->end(), first, first + bytes);
  } else if (auto kept = transfer->sink.file->append({first, bytes}); !kept) {
    transfer->keep_error = std::move(kept.error());
    return 0;
  }
  transfer->received += bytes;
  if (transfer->progress && *transfer->progress &&
      (transfer->received == transfer->length ||
       std::chrono::steady_clock::now() - transfer->reported_at >= kProgressInterval)) {
    transfer->report();
  }
  return bytes;
}

// What one request may take: its size, and either an overall time-out or
// (for a package) a low-speed bound with an overall one.
struct RequestLimits {
  std::uint64_t max_bytes;
  std::chrono::milliseconds total{0};
  long low_speed_bytes = 0;
  long low_speed_seconds = 0;
};

// The response's status; its body went to `sink`.
UpdateResult<long> http_get(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                            std::string_view accept, const std::optional<std::string>& ca_pem,
                            const DownloadProgress* progress, const RequestLimits& limits, BodySink sink) {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) return tl::unexpected(std::string("the HTTP client did not start"));
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return tl::unexpected(std::string("the HTTP client did not start"));
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  list = curl_slist_append(list, ("Accept: " + std::string(accept)).c_str());
  Transfer transfer;
  transfer.sink = sink;
  transfer.curl = curl;
  transfer.progress = progress;
  transfer.limit = limits.max_bytes;
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, ("Qorvane/" + update_build().version).c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (progress != nullptr) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kDownloadBuffer);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  if (limits.low_speed_seconds > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.low_speed_seconds);
  }
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kTimeoutSeconds);
  curl_blob blob{};
  if (ca_pem) {
    blob.data = const_cast<char*>(ca_pem->data());
    blob.len = ca_pem->size();
    blob.flags = CURL_BLOB_COPY;
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  const CURLcode code = curl_easy_perform(curl);
  // The last bytes are always reported, however soon after the report before.
  if (code == CURLE_OK && progress && *progress && transfer.reported != transfer.received) transfer.report();
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  if (transfer.too_large) {
    return tl::unexpected("the download is larger than the " + std::to_string(limits.max_bytes) + " bytes it may be");
  }
  if (transfer.keep_error) return tl::unexpected(std::move(*transfer.keep_error));
  if (code != CURLE_OK) return tl::unexpected(error[0] ? std::string(error) : std::string(curl_easy_strerror(code)));
  return status;
}

// The package's bytes, a piece at a time, to the end of `fd`.
UpdateResult<void> copy_package(const UpdatePackage& package, int fd) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::vector<std::uint8_t> piece(kPiece);
  for (std::uint64_t at = 0; at < package.size();) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, package.size() - at));
    const ssize_t n = ::pread(package.fd(), piece.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return tl::unexpected(std::string("the download cannot be read back"));
    if (auto written = write_all(fd, {piece.data(), static_cast<std::size_t>(n)}); !written) return written;
    at += static_cast<std::uint64_t>(n);
  }
  return {};
}

// The version a release's signature names, when it is newer than the
// running program.
UpdateResult<std::string> newer_signed_version(const UpdateBuild& build, std::string_view trusted_comment) {
  const auto version = signed_version(trusted_comment);
  if (!version || !parse_version(*version)) return tl::unexpected(std::string(kUnnamedVersion));
  const auto order = compare_versions(*version, build.version);
  if (!order || *order <= 0) {
    return tl::unexpected("the signed package is version " + *version + ", not newer than the running " +
                          build.version);
  }
  return *version;
}

// Checks the first `size` bytes of a file against the package's signature,
// and that the release it names is still newer than the running program.
UpdateResult<void> verify_package(const UpdateBuild& build, const UpdateHandle& handle, int fd, std::uint64_t size) {
  auto comment = verify_minisign_file(build.public_key, handle.signature, fd, size);
  if (!comment) return tl::unexpected(comment.error());
  auto version = newer_signed_version(build, *comment);
  if (!version) return tl::unexpected(version.error());
  return {};
}

UpdateResult<std::optional<std::string>> test_ca() {
  const auto path = test_environment("QOR_TEST_UPDATE_CA");
  if (!path) return std::optional<std::string>();
  std::ifstream in(*path, std::ios::binary);
  if (!in) return tl::unexpected("QOR_TEST_UPDATE_CA: cannot read " + *path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  kUpdaterLog.warn("update checks trust only the test CA in " + *path + " (QOR_TEST_UPDATE_CA)");
  return std::optional<std::string>(text.str());
}

}  // namespace

UpdateBuild& update_build() {
  static UpdateBuild build;
  return build;
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  if (va->major != vb->major) return va->major < vb->major ? -1 : 1;
  if (va->minor != vb->minor) return va->minor < vb->minor ? -1 : 1;
  if (va->patch != vb->patch) return va->patch < vb->patch ? -1 : 1;
  if (int pre = compare_pre(va->pre, vb->pre); pre != 0) return pre;
  if (va->build != vb->build) {
    if (va->build.empty() || vb->build.empty()) return va->build.empty() ? -1 : 1;
    return va->build < vb->build ? -1 : 1;
  }
  return 0;
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  std::optional<std::string> found;
  while (!trusted_comment.empty()) {
    const auto end = trusted_comment.find_first_of(" \t");
    const std::string_view field = trusted_comment.substr(0, end);
    if (field.substr(0, kField.size()) == kField) {
      // Two versions in one comment name no one release.
      if (found) return std::nullopt;
      found = version_text(field.substr(kField.size()));
    }
    if (end == std::string_view::npos) break;
    trusted_comment.remove_prefix(end + 1);
  }
  return found;
}

std::string update_base_url() {
  if (auto value = test_environment("QOR_TEST_UPDATE_URL")) {
    std::string trimmed(trim_white_space(*value));
    if (!trimmed.empty()) {
      kUpdaterLog.warn("update checks use the test server " + *value + " (QOR_TEST_UPDATE_URL)");
      while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
      return trimmed;
    }
  }
  return std::string(kBuiltinUpdateBaseUrl);
}

std::vector<std::pair<std::string, std::string>> update_request_headers(const UpdatePrefs& prefs,
                                                                         std::string_view version) {
  std::vector<std::pair<std::string, std::string>> headers{{"X-QOR-Version", std::string(version)},
                                                           {"X-QOR-Platform", std::string(kPlatform)}};
  if (prefs.send_install_id && prefs.install_id && is_valid_install_id(*prefs.install_id)) {
    headers.emplace_back("X-QOR-Install", *prefs.install_id);
  }
  return headers;
}

UpdateResult<std::optional<UpdateInfo>> updater_check(PendingUpdate& pending, const UpdatePrefs& prefs) {
  const UpdateBuild& build = update_build();
  if (build.public_key.empty()) return tl::unexpected(std::string(kUpdatesNotSetUp));
  auto ca = test_ca();
  if (!ca) return tl::unexpected(ca.error());
  const auto headers = update_request_headers(prefs, build.version);
  const std::string base = update_base_url();
  if (base.size() < 8 || base.rfind("https://", 0) != 0) {
    return tl::unexpected(std::string("the update server must use https://"));
  }
  auto fail = [](std::string text) -> UpdateResult<std::optional<UpdateInfo>> {
    kUpdaterLog.warn("update check failed: " + text);
    return tl::unexpected(std::move(text));
  };
  const RequestLimits manifest_limits{kMaxManifestBytes, std::chrono::seconds(kTimeoutSeconds)};
  std::vector<std::uint8_t> body;
  auto status = http_get(base + "/stable/latest.json", headers, "application/json", *ca, nullptr, manifest_limits,
                         BodySink{&body, nullptr});
  if (!status) return fail(status.error());
  if (*status == 204) return std::optional<UpdateInfo>();
  if (*status < 200 || *status > 299) {
    return fail("Could not fetch a valid release JSON from the remote");
  }
  auto manifest = json::from_text<Manifest>(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()),
                                            kMaxManifestBytes);
  if (!manifest) return fail(manifest.error().text());
  if (manifest->version && manifest->name) return fail("duplicate field `version`");
  const std::optional<std::string>& raw_version = manifest->version ? manifest->version : manifest->name;
  if (!raw_version) return fail("missing field `version`");
  if (!parse_version(*raw_version)) return fail("invalid version " + *raw_version);
  std::optional<std::string> date;
  if (manifest->pub_date) {
    date = rfc3339(*manifest->pub_date);
    if (!date) return fail("invalid value for `pub_date`: " + *manifest->pub_date);
  }
  if (!manifest->platforms) {
    if (!manifest->url) return fail("the `url` field was not set on the updater response");
    if (!manifest->signature) return fail("the `signature` field was not set on the updater response");
  }
  const auto newer = compare_versions(*raw_version, build.version);
  if (!newer || *newer <= 0) return std::optional<UpdateInfo>();

  UpdateInfo info{version_text(*raw_version), build.version, manifest->notes.value_or(""), date, {}, {}};
  std::optional<PackageEntry> entry;
  if (manifest->platforms) {
    std::vector<std::string> keys;
    if (build.installer_kind) keys.push_back(std::string(kPlatform) + "-" + *build.installer_kind);
    keys.emplace_back(kPlatform);
    for (const auto& key : keys) {
      if (auto found = manifest->platforms->find(key); found != manifest->platforms->end()) {
        entry = found->second;
        break;
      }
    }
  } else {
    entry = PackageEntry{*manifest->url, *manifest->signature, manifest->size};
  }
  if (entry && entry->size && (*entry->size == 0 || *entry->size > build.download.max_bytes)) {
    return fail("the release's package size of " + std::to_string(*entry->size) + " bytes is not one a package can " +
                "have (1 to " + std::to_string(build.download.max_bytes) + ")");
  }
  if (!entry) {
    kUpdaterLog.info("update available, but not for this platform", {{"version", info.version}});
    pending.clear();
    info.download_page = base + "/#download";
    info.manual_reason = std::string(kNoPackage);
    return std::optional<UpdateInfo>(std::move(info));
  }
  // The manifest is not signed: the version that counts is the one the
  // package's signature names, so an older signed package cannot come back
  // under a newer number.
  auto comment = minisign_trusted_comment(build.public_key, entry->signature);
  if (!comment) return fail(comment.error());
  const auto signed_release = signed_version(*comment);
  if (!signed_release || !parse_version(*signed_release)) return fail(std::string(kUnnamedVersion));
  if (compare_versions(*signed_release, info.version) != 0) {
    return fail("the release's version " + info.version + " is not the version its signature names (" +
                *signed_release + ")");
  }
  kUpdaterLog.info("update available", {{"version", info.version}, {"in_place", "true"}});
  pending.put(UpdateHandle{info.version, entry->url, entry->signature, entry->size, headers, *ca});
  return std::optional<UpdateInfo>(std::move(info));
}

UpdateResult<UpdatePackage> download_update(const UpdateHandle& handle, const DownloadProgress& progress) {
  const UpdateBuild& build = update_build();
  if (build.public_key.empty()) return tl::unexpected(std::string(kUpdatesNotSetUp));
  const DownloadLimits& bounds = build.download;
  // A size the manifest gives can only lower the bound, and names at least
  // one byte: the check refuses any other.
  if (handle.size == std::uint64_t{0}) return tl::unexpected(std::string("the release's package size is 0 bytes"));
  const RequestLimits limits{std::min(bounds.max_bytes, handle.size.value_or(bounds.max_bytes)), bounds.total,
                             bounds.low_speed_bytes, bounds.low_speed_seconds};
  auto package = UpdatePackage::create();
  if (!package) return tl::unexpected(package.error());
  auto status = http_get(handle.url, handle.headers, "application/octet-stream", handle.ca_pem, &progress, limits,
                         BodySink{nullptr, &*package});
  if (!status) return tl::unexpected(status.error());
  if (*status < 200 || *status > 299) {
    return tl::unexpected("Download request failed with status: " + std::to_string(*status));
  }
  if (auto verified = verify_package(build, handle, package->fd(), package->size()); !verified) {
    return tl::unexpected(verified.error());
  }
  return std::move(*package);
}

UpdateResult<UpdatePackage> UpdatePackage::create(const std::filesystem::path& folder) {
  if (auto made = ensure_private_dir(folder); !made) {
    return tl::unexpected("cannot make the folder " + folder.string() + " for the download: " + made.error().message());
  }
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a private name, dropped at once.
    std::string name = (folder / "update-XXXXXX").string();
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) return tl::unexpected("cannot keep the download in " + folder.string() + ": " + std::strerror(errno));
  return UpdatePackage(fd);
}

UpdateResult<UpdatePackage> UpdatePackage::create() {
  const auto folder = user_temp_dir();
  if (!folder) return tl::unexpected(std::string("there is no temporary folder to keep the download in"));
  return create(*folder);
}

UpdatePackage::UpdatePackage(UpdatePackage&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

UpdatePackage& UpdatePackage::operator=(UpdatePackage&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

UpdatePackage::~UpdatePackage() {
  if (fd_ >= 0) ::close(fd_);
}

UpdateResult<void> UpdatePackage::append(std::span<const std::uint8_t> bytes) {
  if (auto written = write_all(fd_, bytes); !written) return tl::unexpected("cannot keep the download: " + written.error());
  size_ += bytes.size();
  return {};
}

UpdateResult<void> install_update(const UpdateHandle& handle, const UpdatePackage& package,
                                  const std::filesystem::path& program) {
  const UpdateBuild& build = update_build();
  if (build.public_key.empty()) return tl::unexpected(std::string(kUpdatesNotSetUp));
  if (build.installer_kind && (*build.installer_kind == "deb" || *build.installer_kind == "rpm")) {
    return tl::unexpected("a " + *build.installer_kind + " package is installed by the system's package manager");
  }
  // Nothing is written unless the package is the one the key signed.
  if (auto verified = verify_package(build, handle, package.fd(), package.size()); !verified) {
    return tl::unexpected(verified.error());
  }
  std::filesystem::path next = program;
  next += ".update";
  // The new program keeps the old one's permissions.
  struct stat old {};
  const mode_t mode = ::stat(program.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0700;
  const int fd = ::open(next.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
  if (fd < 0) return tl::unexpected("cannot write " + next.string() + ": " + std::strerror(errno));
  (void)::fchmod(fd, mode);
  auto fail = [&](std::string why) -> UpdateResult<void> {
    ::close(fd);
    ::unlink(next.c_str());
    return tl::unexpected(std::move(why));
  };
  if (auto copied = copy_package(package, fd); !copied) return fail("cannot write " + next.string() + ": " + copied.error());
  // What landed on disk is what gets renamed over the program: it is read
  // back through the same open file and checked once more.
  struct stat landed {};
  if (::fsync(fd) != 0 || ::fstat(fd, &landed) != 0 || static_cast<std::uint64_t>(landed.st_size) != package.size() ||
      !verify_package(build, handle, fd, package.size())) {
    return fail("the update could not be written whole to " + next.string());
  }
  ::close(fd);
  if (::rename(next.c_str(), program.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(next.c_str());
    return tl::unexpected("cannot replace " + program.string() + ": " + why);
  }
  if (const int dir = ::open(program.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  kUpdaterLog.info("update installed", {{"version", handle.version}});
  return {};
}

}  // namespace qor::desktop

template struct qor::json::Codec<qor::desktop::UpdateInfo>;
template struct qor::json::Codec<std::optional<qor::desktop::UpdateInfo>>;
