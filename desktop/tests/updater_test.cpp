// The desktop updater against a real local HTTPS feed (Python's ssl and
// http.server with a test authority) and real signatures: packages signed
// by Debian's minisign, as an independent signer, and by this test's own
// signer for minisign's older unhashed form. Nothing leaves loopback: the
// test environment is honoured only because the test turns it on.

#include <gtest/gtest.h>
#include <malloc.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "qor/json/codec.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_servers.hpp"
#include "updater/minisign.hpp"
#include "updater/update_prefs.hpp"
#include "updater/updater.hpp"

namespace qor::desktop {
namespace {

using namespace std::chrono_literals;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}
void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}
std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A package file holding `bytes`, as a download would leave it.
UpdatePackage package_of(std::string_view bytes) {
  auto package = UpdatePackage::create();
  EXPECT_TRUE(package) << package.error();
  EXPECT_TRUE(package->append({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
  return std::move(*package);
}

std::string contents(const UpdatePackage& package) {
  std::string out(package.size(), '\0');
  EXPECT_EQ(::pread(package.fd(), out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
  return out;
}

// The bytes this process's heap holds for live allocations now: freed
// blocks are left out, which a sanitizer keeps aside for a while and the
// resident size therefore still counts.
#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif
std::uint64_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// minisign's key and signature files, made here for the unhashed ("Ed") form.
struct OwnSigner {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  unsigned char id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  OwnSigner() { crypto_sign_keypair(pk, sk); }
  std::string public_key() const {
    const std::string key = std::string("Ed") + std::string(reinterpret_cast<const char*>(id), 8) +
                            std::string(reinterpret_cast<const char*>(pk), sizeof pk);
    return base64("untrusted comment: test key\n" + base64(key) + "\n");
  }
  std::string sign(std::string_view message, std::string_view comment = "timestamp:1") const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    std::string global_input(reinterpret_cast<const char*>(sig), sizeof sig);
    global_input += comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), sk);
    const std::string line = std::string("Ed") + std::string(reinterpret_cast<const char*>(id), 8) +
                             std::string(reinterpret_cast<const char*>(sig), sizeof sig);
    return base64("untrusted comment: sig\n" + base64(line) + "\ntrusted comment: " + std::string(comment) + "\n" +
                  base64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n");
  }
};

class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_GE(sodium_init(), 0);
    auto ca = test::TestCa::create();
    ASSERT_TRUE(ca) << ca.error();
    ca_.emplace(std::move(*ca));
    auto root = test::TempDir::create("qor-feed");
    ASSERT_TRUE(root) << root.error();
    root_.emplace(std::move(*root));
    std::filesystem::create_directories(root_->path() / "feed" / "stable");
    const auto certs = ca_->ca_file().parent_path();
    const std::string name = test::certificate_name(test::TestCertificate::Valid);
    const auto port_file = root_->path() / "port";
    auto feed = test::Process::spawn({"python3", std::string(QOR_SOURCE_DIR) + "/e2e/support/update_feed.py", "--root",
                                      (root_->path() / "feed").string(), "--cert", (certs / (name + ".pem")).string(),
                                      "--key", (certs / (name + ".key")).string(), "--port-file", port_file.string()},
                                     {root_->path() / "feed.log", {}});
    ASSERT_TRUE(feed) << feed.error();
    feed_.emplace(std::move(*feed));
    ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(port_file); }, 20s)) << read_text(root_->path() / "feed.log");
    base_ = "https://localhost:" + read_text(port_file);

    // Debian's minisign signs the packages (its default, the hashed form).
    const auto keys = root_->path() / "keys";
    std::filesystem::create_directories(keys);
    auto made = test::run_command({"minisign", "-G", "-W", "-f", "-p", (keys / "pub").string(), "-s",
                                   (keys / "sec").string()});
    ASSERT_TRUE(made.ok()) << made.describe();
    minisign_key_ = base64(read_text(keys / "pub"));
  }
  static void TearDownTestSuite() {
    feed_.reset();
    root_.reset();
    ca_.reset();
  }

  void SetUp() override {
    build_ = update_build();
    update_build() = UpdateBuild{"1.0.0", minisign_key_, std::nullopt, true, {}};
    env_.set("QOR_TEST_UPDATE_URL", base_ + "//");
    env_.set("QOR_TEST_UPDATE_CA", ca_->ca_file().string());
    std::filesystem::remove(feed("requests.log"));
    auto dir = test::TempDir::create("qor-prefs");
    ASSERT_TRUE(dir);
    data_.emplace(std::move(*dir));
    // Downloads are kept in the user's private temporary folder.
    auto runtime = test::TempDir::create("qor-runtime");
    ASSERT_TRUE(runtime);
    runtime_.emplace(std::move(*runtime));
    env_.set("XDG_RUNTIME_DIR", runtime_->path().string());
  }
  void TearDown() override { update_build() = build_; }

  static std::filesystem::path feed(std::string_view name) { return root_->path() / "feed" / name; }
  // Signed as release `version`, which the trusted comment names.
  static std::string minisign_signature(const std::filesystem::path& file, std::string_view version,
                                        std::string_view comment = "") {
    const std::string trusted = comment.empty() ? "timestamp:1\tversion:" + std::string(version) : std::string(comment);
    auto signed_ = test::run_command({"minisign", "-S", "-s", (root_->path() / "keys" / "sec").string(), "-m",
                                      file.string(), "-x", file.string() + ".minisig", "-t", trusted});
    EXPECT_TRUE(signed_.ok()) << signed_.describe();
    return base64(read_text(file.string() + ".minisig"));
  }
  // A manifest for `version` whose only package is `package` under `key`.
  static void publish(std::string_view version, std::string_view key, std::string_view package,
                      std::string_view signature, std::string_view extra = "") {
    write_text(feed("stable/latest.json"), std::string(R"({"version":")") + std::string(version) + R"(",)" +
                                               std::string(extra) + R"("platforms":{")" + std::string(key) +
                                               R"(":{"url":")" + base_ + "/" + std::string(package) +
                                               R"(","signature":")" + std::string(signature) + R"("}}})");
  }
  UpdatePrefs prefs() { return update_prefs_load_or_init(data_->path()); }

  static inline std::optional<test::TestCa> ca_;
  static inline std::optional<test::TempDir> root_;
  static inline std::optional<test::Process> feed_;
  static inline std::string base_;
  static inline std::string minisign_key_;
  UpdateBuild build_;
  test::ScopedEnv env_;
  std::optional<test::TempDir> data_;
  std::optional<test::TempDir> runtime_;
  PendingUpdate pending_;
};

TEST(UpdateVersions, SemanticVersionOrder) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {{"1.0.0-beta.1", "1.0.0", -1}, {"1.0.0", "1.0.0-beta.1", 1}, {"1.0.0+2", "1.0.0", 1},
               {"v1.2.3", "1.2.3", 0},       {"1.10.0", "1.9.9", 1},       {"1.0.0-alpha.2", "1.0.0-alpha.10", -1},
               {"1.0.0-alpha", "1.0.0-1", 1}};
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " " << c.b;
  EXPECT_EQ(compare_versions("1.0", "1.0.0"), std::nullopt);
}

TEST_F(UpdaterTest, PreferencesFileKeepsTheInstallIdAndFollowsTheSetting) {
  UpdatePrefs loaded = update_prefs_load(data_->path());
  EXPECT_TRUE(loaded.check_on_start);
  EXPECT_EQ(loaded.install_id, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(data_->path() / "update.json"));
  const UpdatePrefs first = prefs();
  ASSERT_TRUE(first.install_id && is_valid_install_id(*first.install_id));
  struct stat st {};
  ASSERT_EQ(::stat((data_->path() / "update.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(prefs().install_id, first.install_id);

  update_prefs_follow_settings(data_->path(), R"({"kind":"settings","value":{"updateCheckOnStart":false}})");
  EXPECT_FALSE(update_prefs_load(data_->path()).check_on_start);
  EXPECT_EQ(update_prefs_load(data_->path()).install_id, first.install_id);

  // Fixed values come back whatever the file says; a bad id is replaced.
  write_text(data_->path() / "update.json",
             R"({"checkOnStart":true,"sendInstallId":false,"channel":"beta","baseUrl":"https://elsewhere","installId":"ABCDEF00-0000-4000-8000-000000000000"})");
  loaded = update_prefs_load(data_->path());
  EXPECT_TRUE(loaded.send_install_id);
  EXPECT_EQ(loaded.channel, UpdateChannel::Stable);
  EXPECT_EQ(loaded.base_url, "https://updates.qorvane.app");
  EXPECT_NE(prefs().install_id, std::optional<std::string>("ABCDEF00-0000-4000-8000-000000000000"));
  for (std::string_view bad : {"{", R"({"checkOnStart":true,"checkOnStart":false})"}) {
    write_text(data_->path() / "update.json", bad);
    EXPECT_EQ(update_prefs_load(data_->path()).install_id, std::nullopt) << bad;
  }
  EXPECT_FALSE(is_valid_install_id("{00000000-0000-4000-8000-000000000000}"));
  EXPECT_FALSE(is_valid_install_id("00000000-0000-1000-8000-000000000000"));
}

TEST_F(UpdaterTest, SignaturesOfBothFormsAndWhatTheyRefuse) {
  write_text(feed("pkg.bin"), "the new program");
  const std::string package = read_text(feed("pkg.bin"));
  const std::vector<std::uint8_t> bytes(package.begin(), package.end());
  const std::string hashed = minisign_signature(feed("pkg.bin"), "1.1.0");
  EXPECT_EQ(verify_minisign(minisign_key_, hashed, bytes), "timestamp:1\tversion:1.1.0");
  EXPECT_EQ(minisign_trusted_comment(minisign_key_, hashed), "timestamp:1\tversion:1.1.0");
  OwnSigner own;
  EXPECT_TRUE(verify_minisign(own.public_key(), own.sign(package), bytes));

  std::vector<std::uint8_t> tampered = bytes;
  tampered[0] ^= 1;
  EXPECT_FALSE(verify_minisign(minisign_key_, hashed, tampered));
  EXPECT_FALSE(verify_minisign(own.public_key(), own.sign(package), tampered));
  EXPECT_EQ(verify_minisign(own.public_key(), hashed, bytes).error(), "the package was signed with another key");
  // A trusted comment changed after signing.
  const std::string good = own.sign(package, "release 2");
  std::string text(reinterpret_cast<const char*>(good.data()), good.size());
  unsigned char decoded[1024];
  std::size_t length = 0;
  ASSERT_EQ(sodium_base642bin(decoded, sizeof decoded, good.data(), good.size(), nullptr, &length, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  std::string file(reinterpret_cast<const char*>(decoded), length);
  file.replace(file.find("release 2"), 9, "release 3");
  EXPECT_FALSE(verify_minisign(own.public_key(), base64(file), bytes));
  EXPECT_FALSE(minisign_trusted_comment(own.public_key(), base64(file)));
  EXPECT_FALSE(verify_minisign(own.public_key(), "not base64!", bytes));

  // The same checks over a kept package, read in pieces (hashed) or mapped.
  const UpdatePackage kept = package_of(package);
  EXPECT_EQ(verify_minisign_file(minisign_key_, hashed, kept.fd(), kept.size()), "timestamp:1\tversion:1.1.0");
  EXPECT_TRUE(verify_minisign_file(own.public_key(), own.sign(package), kept.fd(), kept.size()));
  const UpdatePackage other = package_of("The new program");
  EXPECT_FALSE(verify_minisign_file(minisign_key_, hashed, other.fd(), other.size()));
  EXPECT_FALSE(verify_minisign_file(own.public_key(), own.sign(package), other.fd(), other.size()));
  const UpdatePackage empty = package_of("");
  EXPECT_FALSE(verify_minisign_file(own.public_key(), own.sign(package), empty.fd(), empty.size()));
}

TEST_F(UpdaterTest, WithoutAKeyNothingIsSent) {
  update_build().public_key.clear();
  EXPECT_EQ(updater_check(pending_, prefs()).error(), "updates are not set up in this build");
  EXPECT_FALSE(std::filesystem::exists(feed("requests.log")));
  update_build().honour_test_environment = false;
  EXPECT_EQ(update_base_url(), "https://updates.qorvane.app");  // the environment is the test program's alone
}

TEST_F(UpdaterTest, ChecksFindReleasesAndKeepTheInstallableOne) {
  write_text(feed("pkg.bin"), "new program");
  const std::string signature = minisign_signature(feed("pkg.bin"), "1.2.0");
  publish("v1.2.0", "linux-x86_64", "pkg.bin", signature, R"("notes":"fixes","pub_date":"2026-01-02T03:04:05.500+02:00",)");
  auto found = updater_check(pending_, prefs());
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ(json::to_json(**found),
            R"({"version":"1.2.0","currentVersion":"1.0.0","notes":"fixes","date":"2026-01-02T03:04:05.5+02:00",)"
            R"("downloadPage":null,"manualReason":null})");
  const std::string log = read_text(feed("requests.log"));
  EXPECT_NE(log.find(R"("path": "/stable/latest.json")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("X-QOR-Version": "1.0.0")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("X-QOR-Platform": "linux-x86_64")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("X-QOR-Install": ")" + *prefs().install_id), std::string::npos) << log;

  // 204 and an older release leave the found one pending.
  write_text(feed("stable/latest.json.status"), "204");
  EXPECT_EQ(updater_check(pending_, prefs()).value(), std::nullopt);
  std::filesystem::remove(feed("stable/latest.json.status"));
  publish("0.9.0", "linux-x86_64", "pkg.bin", signature);
  EXPECT_EQ(updater_check(pending_, prefs()).value(), std::nullopt);
  for (std::string status : {"404", "500"}) {
    write_text(feed("stable/latest.json.status"), status);
    EXPECT_EQ(updater_check(pending_, prefs()).error(), "Could not fetch a valid release JSON from the remote");
  }
  std::filesystem::remove(feed("stable/latest.json.status"));
  auto kept = pending_.take();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->version, "1.2.0");
  EXPECT_EQ(pending_.take().error(), "no update has been found yet; check again");

  // A newer release for other systems only is reported for a manual download
  // and empties what was pending.
  pending_.put(*kept);
  publish("2.0.0", "windows-x86_64", "pkg.bin", signature);
  auto manual = updater_check(pending_, prefs());
  ASSERT_TRUE(manual && *manual);
  EXPECT_EQ((*manual)->download_page, base_ + "/#download");
  EXPECT_EQ((*manual)->manual_reason, "This release has no update package for this system on the update server.");
  EXPECT_FALSE(pending_.take());

  write_text(feed("stable/latest.json"), R"({"version":"3.0.0","url":"https://localhost/x"})");
  EXPECT_EQ(updater_check(pending_, prefs()).error(), "the `signature` field was not set on the updater response");
  env_.set("QOR_TEST_UPDATE_URL", "http://localhost:1");
  EXPECT_EQ(updater_check(pending_, prefs()).error(), "the update server must use https://");
  env_.set("QOR_TEST_UPDATE_CA", "/nonexistent/ca.pem");
  EXPECT_EQ(updater_check(pending_, prefs()).error().rfind("QOR_TEST_UPDATE_CA: cannot read /nonexistent/ca.pem: ", 0), 0u);
}

TEST_F(UpdaterTest, InstallsOnlyWhatVerifiesAndReplacesTheProgramWhole) {
  std::string package(3 << 20, '\0');
  randombytes_buf(package.data(), package.size());
  write_text(feed("big.bin"), package);
  const std::string signature = minisign_signature(feed("big.bin"), "1.1.0");
  const auto program = data_->path() / "qorvane";
  write_text(program, "old program");
  ::chmod(program.c_str(), 0751);

  // Chunked: no total; sized: the announced length.
  for (std::string_view path : {"chunked/big.bin", "big.bin"}) {
    publish("1.1.0", "linux-x86_64", path, signature);
    ASSERT_TRUE(updater_check(pending_, prefs()).value());
    auto handle = pending_.take();
    ASSERT_TRUE(handle);
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress;
    auto downloaded = download_update(*handle, [&](std::uint64_t d, std::optional<std::uint64_t> t) {
      progress.emplace_back(d, t);
    });
    ASSERT_TRUE(downloaded) << downloaded.error();
    ASSERT_FALSE(progress.empty());
    // Not one report per piece the HTTP library hands over (192 of 16 KiB):
    // each goes to the page, and that many cost the download half its speed.
    EXPECT_LT(progress.size(), 48u) << path;
    EXPECT_EQ(progress.back().first, package.size());
    EXPECT_EQ(progress.back().second, path == "big.bin" ? std::optional<std::uint64_t>(package.size()) : std::nullopt);
    ASSERT_TRUE(install_update(*handle, *downloaded, program));
    EXPECT_EQ(read_text(program), package);
    EXPECT_FALSE(std::filesystem::exists(program.string() + ".update"));
    struct stat st {};
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0751u);  // the old program's permissions
    write_text(program, "old program");
  }

  // A package that is not the signed one: nothing is written.
  publish("1.1.0", "linux-x86_64", "big.bin", signature);
  write_text(feed("big.bin"), package.substr(1));
  ASSERT_TRUE(updater_check(pending_, prefs()).value());
  auto handle = pending_.take();
  ASSERT_TRUE(handle);
  EXPECT_FALSE(download_update(*handle, nullptr));
  EXPECT_FALSE(install_update(*handle, package_of(package.substr(1)), program));
  EXPECT_EQ(read_text(program), "old program");
  EXPECT_FALSE(std::filesystem::exists(program.string() + ".update"));
  write_text(feed("big.bin.status"), "404");
  EXPECT_EQ(download_update(*handle, nullptr).error(), "Download request failed with status: 404");
  std::filesystem::remove(feed("big.bin.status"));
}

// A package big enough that its room is mapped in beside the download, sized
// and chunked (whose room grows as it comes): every byte arrives as served,
// and the signature over it holds.
TEST_F(UpdaterTest, ALargePackageArrivesWhole) {
  std::string package(24 << 20, '\0');
  randombytes_buf(package.data(), package.size());
  write_text(feed("large.bin"), package);
  const std::string signature = minisign_signature(feed("large.bin"), "1.1.0");
  for (std::string_view path : {"large.bin", "chunked/large.bin"}) {
    publish("1.1.0", "linux-x86_64", path, signature);
    ASSERT_TRUE(updater_check(pending_, prefs()).value());
    auto handle = pending_.take();
    ASSERT_TRUE(handle);
    std::uint64_t last = 0;
    auto downloaded = download_update(*handle, [&](std::uint64_t d, std::optional<std::uint64_t>) { last = d; });
    ASSERT_TRUE(downloaded) << path << ": " << downloaded.error();
    EXPECT_EQ(last, package.size()) << path;
    EXPECT_TRUE(contents(*downloaded) == package) << path;
  }
}

TEST(UpdateVersions, TheSignedVersionIsTheTrustedCommentsVersionField) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"version:1.2.0", "1.2.0"},
      {"timestamp:1700000000\tfile:qorvane\tversion:v2.0.0-rc.1", "2.0.0-rc.1"},
      {"release 2.0.0 version:2.0.0", "2.0.0"},
      // Nothing, or something that only looks like it.
      {"timestamp:1\tfile:qorvane", std::nullopt},
      {"release 99.0.0", std::nullopt},
      {"myversion:3.0.0", std::nullopt},
      // Two versions name no one release.
      {"version:1.0.0 version:99.0.0", std::nullopt},
  };
  for (const auto& [comment, version] : cases) EXPECT_EQ(signed_version(comment), version) << comment;
}

// The manifest is not signed; a feed can put an older signed package under
// any number it likes. The version that counts is the one the signature
// names, at the check and again at the download and the installation.
TEST_F(UpdaterTest, AnOlderSignedPackageUnderANewerNumberIsRefused) {
  write_text(feed("old.bin"), "an older program");
  const std::string old_signature = minisign_signature(feed("old.bin"), "0.9.0");
  publish("99.0.0", "linux-x86_64", "old.bin", old_signature);
  auto check = updater_check(pending_, prefs());
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error(), "the release's version 99.0.0 is not the version its signature names (0.9.0)");
  EXPECT_FALSE(pending_.take());

  // Signed as the running version under a build part, or with no version.
  const std::string same = minisign_signature(feed("old.bin"), "1.0.0");
  publish("1.0.0+1", "linux-x86_64", "old.bin", same);
  EXPECT_EQ(updater_check(pending_, prefs()).error(), "the release's version 1.0.0+1 is not the version its signature names (1.0.0)");
  const std::string unnamed = minisign_signature(feed("old.bin"), "", "timestamp:1\tfile:old.bin");
  publish("99.0.0", "linux-x86_64", "old.bin", unnamed);
  EXPECT_EQ(updater_check(pending_, prefs()).error(), "the package's signature does not name its version");
  EXPECT_FALSE(pending_.take());

  // A handle that names a newer release over the old signature gets no
  // further at the download or the installation.
  const UpdateHandle forged{"99.0.0", base_ + "/old.bin", old_signature, std::nullopt, {}, read_text(ca_->ca_file())};
  EXPECT_EQ(download_update(forged, nullptr).error(), "the signed package is version 0.9.0, not newer than the running 1.0.0");
  const auto program = data_->path() / "qorvane";
  write_text(program, "running program");
  const std::string old = read_text(feed("old.bin"));
  EXPECT_FALSE(install_update(forged, package_of(old), program));
  EXPECT_EQ(read_text(program), "running program");
  EXPECT_FALSE(std::filesystem::exists(program.string() + ".update"));
}

// A feed cannot make a download hold more than its bound in memory, nor hold
// it open: bodies without end, past their announced or allowed size, stalled
// or trickling, each end in a clear failure within the bounds.
TEST_F(UpdaterTest, DownloadsStopAtTheirSizeAndTimeBounds) {
  update_build().download = DownloadLimits{256 << 10, 1024, 1, std::chrono::milliseconds(2500)};
  std::string package(512 << 10, 'p');
  write_text(feed("half.bin"), package.substr(0, 200 << 10));
  write_text(feed("oversize.bin"), package);
  const std::string signature = minisign_signature(feed("oversize.bin"), "1.1.0");

  // The size the manifest gives reaches the handle and bounds its download.
  write_text(feed("stable/latest.json"), R"({"version":"1.1.0","platforms":{"linux-x86_64":{"url":")" + base_ +
                                             R"(/chunked/oversize.bin","signature":")" + signature +
                                             R"(","size":100000}}})");
  ASSERT_TRUE(updater_check(pending_, prefs()).value());
  auto handle = pending_.take();
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->size, std::optional<std::uint64_t>(100000));

  struct Case {
    std::string path;
    std::optional<std::uint64_t> size;
    std::string error;
  };
  const Case cases[] = {
      {"endless/x", std::nullopt, "the download is larger than the 262144 bytes it may be"},
      {"oversize.bin", std::nullopt, "the download is larger than the 262144 bytes it may be"},
      {"chunked/oversize.bin", std::nullopt, "the download is larger than the 262144 bytes it may be"},
      {"oversize.bin", 100000, "the download is larger than the 100000 bytes it may be"},
      {"chunked/oversize.bin", 100000, "the download is larger than the 100000 bytes it may be"},
      // A manifest cannot raise the bound.
      {"endless/x", std::uint64_t{1} << 40, "the download is larger than the 262144 bytes it may be"},
      {"stall/half.bin", std::nullopt, "Operation too slow"},
      // Fast enough never to count as stalled, and never ending.
      {"trickle/x", std::nullopt, "Operation timed out"},
  };
  for (const auto& c : cases) {
    handle->url = base_ + "/" + c.path;
    handle->size = c.size;
    std::uint64_t most = 0;
    const auto started = std::chrono::steady_clock::now();
    auto downloaded = download_update(*handle, [&](std::uint64_t d, std::optional<std::uint64_t>) { most = d; });
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(downloaded) << c.path;
    EXPECT_EQ(downloaded.error().rfind(c.error, 0), 0u) << c.path << ": " << downloaded.error();
    EXPECT_LE(most, 256u << 10) << c.path;
    EXPECT_LT(took, 10s) << c.path;
  }
}

// The manifest is not signed, so the size it gives may only lower the
// download's bound: a size no package can have (none at all, or past the
// bound) is refused at the check, and with no size or a refused one an
// endless body still stops at the bound, having taken next to no memory.
TEST_F(UpdaterTest, AManifestSizeNeverLiftsTheBoundAndTheBodyIsNotHeldInMemory) {
  constexpr std::uint64_t kBound = 48 << 20;
  update_build().download = DownloadLimits{kBound, 1024, 5, std::chrono::milliseconds(20000)};
  write_text(feed("signed.bin"), "whatever the signature covers");
  const std::string signature = minisign_signature(feed("signed.bin"), "1.1.0");
  const auto manifest = [&](const std::string& size) {
    write_text(feed("stable/latest.json"), R"({"version":"1.1.0","platforms":{"linux-x86_64":{"url":")" + base_ +
                                               R"(/endless/x","signature":")" + signature + "\"" + size + "}}}");
  };
  const std::string refused = "the release's package size of ";
  struct Case {
    std::string size;
    std::string check_error;  // empty: the check finds the release
  };
  const Case cases[] = {
      {R"(,"size":0)", refused + "0 bytes is not one a package can have (1 to 50331648)"},
      {R"(,"size":50331649)", refused + "50331649 bytes is not one a package can have (1 to 50331648)"},
      {"", ""},
      {R"(,"size":50331648)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    manifest(c.size);
    auto check = updater_check(pending_, prefs());
    if (!c.check_error.empty()) {
      ASSERT_FALSE(check);
      EXPECT_EQ(check.error(), c.check_error);
      EXPECT_FALSE(pending_.take());
      continue;
    }
    ASSERT_TRUE(check && *check) << (check ? "nothing found" : check.error());
    auto handle = pending_.take();
    ASSERT_TRUE(handle);
    const std::uint64_t before = heap_in_use();
    std::uint64_t most = 0;
    std::uint64_t heap_peak = before;
    auto downloaded = download_update(*handle, [&](std::uint64_t d, std::optional<std::uint64_t>) {
      most = d;
      heap_peak = std::max(heap_peak, heap_in_use());
    });
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error(), "the download is larger than the 50331648 bytes it may be");
    EXPECT_GT(most, kBound / 2);
    // The body went to a file: the library's buffer and a piece or two
    // beside it on the heap, not the 48 MiB it reached.
    const std::uint64_t grown = (heap_peak - before) >> 10;
    EXPECT_LT(grown, std::uint64_t{8} << 10) << "KiB more on the heap during the download";
    std::cout << "the heap grew by " << grown << " KiB at most during a " << (kBound >> 20)
              << " MiB endless download\n";
  }
  // A handle that says 0 bytes gets no download either.
  UpdateHandle none{"1.1.0", base_ + "/endless/x", signature, std::uint64_t{0}, {}, read_text(ca_->ca_file())};
  EXPECT_EQ(download_update(none, nullptr).error(), "the release's package size is 0 bytes");
}

// The package waits in the user's private temporary folder, in a file only
// this process reaches; the installation checks the bytes it writes, so a
// package changed after its download is not installed.
TEST_F(UpdaterTest, APackageIsKeptPrivatelyAndCheckedWhereItLands) {
  write_text(feed("pkg.bin"), "the new program, signed");
  const std::string signature = minisign_signature(feed("pkg.bin"), "1.1.0");
  publish("1.1.0", "linux-x86_64", "pkg.bin", signature);
  ASSERT_TRUE(updater_check(pending_, prefs()).value());
  auto handle = pending_.take();
  ASSERT_TRUE(handle);
  auto downloaded = download_update(*handle, nullptr);
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_EQ(contents(*downloaded), "the new program, signed");
  struct stat file {};
  ASSERT_EQ(::fstat(downloaded->fd(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(file.st_nlink, 0u);  // no name another process could open
  const auto folder = runtime_->path() / "Qorvane";
  struct stat dir {};
  ASSERT_EQ(::stat(folder.c_str(), &dir), 0);
  EXPECT_EQ(dir.st_mode & 0777, 0700u);
  EXPECT_EQ(dir.st_dev, file.st_dev);
  EXPECT_TRUE(std::filesystem::is_empty(folder));

  const auto program = data_->path() / "qorvane";
  write_text(program, "old program");
  ASSERT_EQ(::pwrite(downloaded->fd(), "T", 1, 0), 1);
  EXPECT_FALSE(install_update(*handle, *downloaded, program));
  EXPECT_EQ(read_text(program), "old program");
  EXPECT_FALSE(std::filesystem::exists(program.string() + ".update"));
  ASSERT_EQ(::pwrite(downloaded->fd(), "t", 1, 0), 1);
  ASSERT_TRUE(install_update(*handle, *downloaded, program));
  EXPECT_EQ(read_text(program), "the new program, signed");
}

}  // namespace
}  // namespace qor::desktop
