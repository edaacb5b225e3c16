#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace qor::test {

// What a test wants from an OpenSSH server; the fixtures turn it into an
// sshd_config.
struct SshdOptions {
  std::string listen_address = "127.0.0.1";
  bool password_login = false;
  bool pubkey_login = true;
  bool kbd_interactive = false;
  std::string authentication_methods;             // e.g. "publickey,password"; empty: any one method
  std::vector<std::string> trusted_user_ca_keys;  // public key lines
  std::vector<std::string> authorized_keys;       // lines accepted for the login user (root in a sandbox)
  // Raw sshd_config lines. They go before the fixture's own settings, since
  // sshd keeps the first value it reads; from the first "Match" line on they
  // go at the end, where Match blocks must be.
  std::vector<std::string> extra_config;
  bool sftp = true;        // Subsystem sftp internal-sftp
  bool forwarding = true;  // TCP and stream-local forwarding
  // The binary's one set of host keys instead of new ones: for a test that
  // starts many servers and never tells them apart by their keys.
  bool shared_host_keys = false;
};

// Where the fixture keeps the files the configuration names.
struct SshdFiles {
  std::vector<std::filesystem::path> host_keys;
  std::string authorized_keys_file;  // as AuthorizedKeysFile takes it
  std::filesystem::path trusted_user_ca_keys_file;
  bool strict_modes = false;
  bool use_pam = false;
  // When set, sessions get this HOME (so ~ and shell start-up files are not
  // the real user's), sftp starts here, and ~/.ssh/rc is not run.
  std::filesystem::path session_home;
  std::string pid_file = "none";
  // Read /etc/ssh/sshd_config.d/*.conf first, as Debian's stock file does.
  bool include_drop_ins = false;
};

std::string make_sshd_config(const SshdOptions& options, std::uint16_t port, const SshdFiles& files);

// Makes ed25519, ecdsa and rsa host keys (ssh_host_<type>_key) in folder,
// all at once, and returns the private key paths.
tl::expected<std::vector<std::filesystem::path>, std::string> make_host_keys(const std::filesystem::path& folder);

// The same keys copied into folder: made at the first call and kept for the
// life of the test binary.
tl::expected<std::vector<std::filesystem::path>, std::string> copy_shared_host_keys(const std::filesystem::path& folder);

// Keys of their own for each server a test binary starts (the n-th server
// gets the n-th set), copied into folder. The sets are kept in the temporary
// folder across runs and binaries: servers of different processes never
// meet, so only the servers of one binary need keys that tell them apart,
// and no server start waits for RSA key generation after the first run.
tl::expected<std::vector<std::filesystem::path>, std::string> copy_distinct_host_keys(const std::filesystem::path& folder);

// The "type base64" public lines of the given private keys (from the .pub
// files beside them).
tl::expected<std::vector<std::string>, std::string> host_public_keys(const std::vector<std::filesystem::path>& keys);

// Lines joined with newlines, ending in one.
std::string join_lines(const std::vector<std::string>& lines);

// The user the test process runs as.
std::string current_user_name();

}  // namespace qor::test
