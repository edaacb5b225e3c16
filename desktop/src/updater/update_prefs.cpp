#include "updater/update_prefs.hpp"

#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "qor/base/files.hpp"
#include "qor/base/uuid.hpp"
#include "qor/json/record_impl.hpp"
#include "qor/json/value.hpp"
#include "qor/log/log.hpp"
#include "qor/settings/app_settings.hpp"

namespace qor::desktop {
namespace {

constexpr Logger kPrefsLog{"qor_desktop_lib::updateprefs"};
constexpr std::string_view kFileName = "update.json";

std::optional<UpdatePrefs> read_file(const std::filesystem::path& data_dir) {
  std::ifstream in(data_dir / kFileName, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  auto prefs = json::from_text<UpdatePrefs>(text.str());
  if (!prefs) return std::nullopt;
  return std::move(*prefs);
}

std::string new_install_id() {
  std::uint8_t bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0f];
  }
  return out;
}

}  // namespace

UpdatePrefs update_prefs_default() {
  UpdatePrefs prefs;
  prefs.base_url = std::string(kBuiltinUpdateBaseUrl);
  return prefs;
}

bool is_valid_install_id(std::string_view text) {
  auto parsed = Uuid::parse(text);
  if (!parsed || text.size() != Uuid::kTextLength) return false;
  return parsed->to_string() == text && text[14] == '4';
}

UpdatePrefs update_prefs_load(const std::filesystem::path& data_dir) {
  UpdatePrefs prefs = read_file(data_dir).value_or(update_prefs_default());
  prefs.send_install_id = true;
  prefs.channel = UpdateChannel::Stable;
  prefs.base_url = std::string(kBuiltinUpdateBaseUrl);
  return prefs;
}

UpdatePrefs update_prefs_sync(const std::filesystem::path& data_dir, bool check_on_start) {
  const UpdatePrefs loaded = update_prefs_load(data_dir);
  UpdatePrefs next = update_prefs_default();
  next.check_on_start = check_on_start;
  next.install_id = loaded.install_id && is_valid_install_id(*loaded.install_id) ? *loaded.install_id : new_install_id();
  if (read_file(data_dir) == next) return next;
  // The file names this computer: private to the user, replaced whole.
  if (auto written = write_file_atomic(data_dir / kFileName, json::to_json(next, json::Layout::Indented), 0600);
      !written) {
    kPrefsLog.warn("could not save " + std::string(kFileName) + ": " + written.error().message());
  }
  return next;
}

UpdatePrefs update_prefs_load_or_init(const std::filesystem::path& data_dir) {
  UpdatePrefs prefs = update_prefs_load(data_dir);
  if (prefs.install_id && is_valid_install_id(*prefs.install_id)) return prefs;
  return update_prefs_sync(data_dir, prefs.check_on_start);
}

void update_prefs_follow_settings(const std::filesystem::path& data_dir, std::string_view settings_reply_json) {
  auto reply = json::parse_document(settings_reply_json);
  if (!reply) return;
  const json::Value* value = reply->find("value");
  if (value == nullptr) value = &*reply;
  const json::Value* on_start = value->find("updateCheckOnStart");
  update_prefs_sync(data_dir, on_start == nullptr || !on_start->is_bool() || on_start->as_bool());
}

}  // namespace qor::desktop

template struct qor::json::Codec<qor::desktop::UpdateChannel>;
template struct qor::json::Codec<qor::desktop::UpdatePrefs>;
