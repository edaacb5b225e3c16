// The Secret Service keyring through libsecret.

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "qor/json/record_impl.hpp"
#include "qor/log/log.hpp"
#include "qor/vault/secret_store.hpp"

namespace qor {

template struct json::Codec<KeystoreKind>;
template struct json::Codec<KeystoreInfo>;

namespace {

constexpr Logger kSecretServiceStoreLog{"qor::vault"};

// One attribute names the entry, so that other keyring tools can find and
// remove it by the id the vault file records.
const SecretSchema* vault_key_schema() {
  static const SecretSchema schema = {"app.qorvane.VaultKey",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"qorvane-vault", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

std::string message_of(const GError* error) {
  return error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

// GDBus ends the whole process when the session bus connection it caches
// closes. A keyring that goes away must only fail the operation that needs
// it, so the engine turns that off before libsecret first takes the bus.
tl::expected<void, CoreError> prepare_session_bus() {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  ErrorPtr error(raw);
  if (bus == nullptr)
    return tl::unexpected(CoreError::keystore("the system keyring could not be reached: " + message_of(error.get())));
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  g_object_unref(bus);
  return {};
}

class SecretServiceStore final : public SecretStore {
 public:
  KeystoreInfo probe() override {
    KeystoreInfo info;
    info.kind = KeystoreKind::SecretService;
    if (auto bus = prepare_session_bus(); !bus) {
      info.reason = unavailable_reason(bus.error().detail());
      return info;
    }
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
    ErrorPtr error(raw);
    if (service == nullptr) {
      info.reason = unavailable_reason(message_of(error.get()));
      return info;
    }
    g_object_unref(service);
    info.available = true;
    return info;
  }

  tl::expected<void, CoreError> store(std::string_view name, const SecretBuffer& secret) override {
    if (auto bus = prepare_session_bus(); !bus) return bus;
    const std::string entry(name);
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), "application/octet-stream");
    GError* raw = nullptr;
    const gboolean stored =
        secret_password_store_binary_sync(vault_key_schema(), SECRET_COLLECTION_DEFAULT, "Qorvane vault key", value,
                                          nullptr, &raw, "qorvane-vault", entry.c_str(), nullptr);
    secret_value_unref(value);
    ErrorPtr error(raw);
    if (!stored) {
      return tl::unexpected(
          CoreError::keystore("the system keyring did not store Qorvane's vault key: " + message_of(error.get())));
    }
    return {};
  }

  tl::expected<std::optional<SecretBuffer>, CoreError> read(std::string_view name) override {
    if (auto bus = prepare_session_bus(); !bus) return tl::unexpected(std::move(bus.error()));
    const std::string entry(name);
    GError* raw = nullptr;
    SecretValue* value =
        secret_password_lookup_binary_sync(vault_key_schema(), nullptr, &raw, "qorvane-vault", entry.c_str(), nullptr);
    ErrorPtr error(raw);
    if (error) {
      if (value != nullptr) secret_value_unref(value);
      return tl::unexpected(CoreError::keystore("the system keyring could not be read: " + message_of(error.get())));
    }
    if (value == nullptr) return std::optional<SecretBuffer>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    SecretBuffer secret(std::string_view(bytes, length));
    // libsecret keeps the value in its own non-pageable memory and clears it
    // when the last reference goes.
    secret_value_unref(value);
    return std::optional<SecretBuffer>(std::move(secret));
  }

  tl::expected<void, CoreError> remove(std::string_view name) override {
    if (auto bus = prepare_session_bus(); !bus) return bus;
    const std::string entry(name);
    GError* raw = nullptr;
    secret_password_clear_sync(vault_key_schema(), nullptr, &raw, "qorvane-vault", entry.c_str(), nullptr);
    ErrorPtr error(raw);
    if (error) {
      return tl::unexpected(
          CoreError::keystore("the system keyring could not remove Qorvane's vault key: " + message_of(error.get())));
    }
    return {};
  }

 private:
  static std::string unavailable_reason(const std::string& why) {
    kSecretServiceStoreLog.debug("no system keyring", {{"reason", why}});
    return "No Secret Service keyring (such as GNOME Keyring or KWallet) answers in this desktop session.";
  }
};

}  // namespace

std::shared_ptr<SecretStore> make_secret_service_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace qor
