#include "qor/engine/hello_ops.hpp"

#include <sodium.h>

#include <array>

#include "core_state.hpp"
#include "qor/log/log.hpp"
#include "qor/base/base64.hpp"

namespace qor {
namespace {

constexpr Logger kHelloOpsLog{"qor::hello"};

CoreError busy() { return CoreError::invalid_input("Windows Hello is already waiting for you."); }
CoreError no_backend() {
  return CoreError::hello_unavailable("Windows Hello unlock is only available in the Windows app.");
}

// Runs a backend call on the blocking pool. A call that ends by an
// exception counts as the Hello layer's Other failure. Callers name their
// callables before awaiting this: g++ 12 destroys a capturing lambda twice
// when it is a temporary inside a co_await expression.
template <class Fn>
auto on_pool(Core& core, Fn fn) -> asio::awaitable<std::invoke_result_t<Fn&>> {
  using R = std::invoke_result_t<Fn&>;
  try {
    co_return co_await run_blocking(core.blocking_pool(), std::move(fn));
  } catch (const std::exception& error) {
    co_return R(tl::unexpected(HelloError::other(error.what())));
  }
}

// The guard is taken without waiting; the permit goes back when dropped.
std::optional<SemaphorePermit> take_guard(CoreState& state) {
  auto permit = state.hello_busy.try_acquire();
  if (!permit) return std::nullopt;
  return std::move(*permit);
}

HelloStatus vault_part_of_status(CoreState& state) {
  HelloStatus status;
  std::lock_guard lock(state.vault_mutex);
  const auto& header = state.vault.header();
  status.enabled = header && header->hello.has_value();
  status.password_set = header && header->mode == VaultMode::Password;
  status.key_lost = state.vault.hello_key_lost;
  return status;
}

void wipe(std::array<std::byte, kHelloChallengeBytes>& bytes) { sodium_memzero(bytes.data(), bytes.size()); }

}  // namespace

asio::awaitable<void> delete_hello_key(Core core, std::shared_ptr<HelloBackend> backend, std::string key_name) {
  auto call = [backend, key_name] { return backend->delete_key(key_name); };
  auto deleted = co_await on_pool(core, std::move(call));
  if (!deleted) kHelloOpsLog.warn("could not delete Windows Hello key " + key_name + ": " + deleted.error().debug());
}

asio::awaitable<HelloStatus> hello_status(Core core) {
  HelloStatus status = vault_part_of_status(engine_state(core));
  auto backend = core.hello_backend();
  if (!backend) co_return status;
  status.supported = true;
  auto call = [backend] { return backend->is_supported(); };
  auto supported = co_await on_pool(core, std::move(call));
  status.available = supported && *supported;
  co_return status;
}

asio::awaitable<Core::Result<HelloStatus>> hello_enable(Core core, SecretBuffer password) {
  CoreState& state = engine_state(core);
  if (auto store = core.store(); !store) co_return tl::unexpected(std::move(store.error()));
  auto guard = take_guard(state);
  if (!guard) co_return tl::unexpected(busy());
  auto backend = core.hello_backend();
  if (!backend) co_return tl::unexpected(no_backend());

  // The password check derives a key: blocking work.
  struct Checked {
    SecretBuffer key;
    std::optional<HelloWrap> old_wrap;
  };
  auto checked = co_await run_blocking(core.blocking_pool(), [&state, &password]() -> Core::Result<Checked> {
    std::lock_guard lock(state.vault_mutex);
    auto key = state.vault.verify_app_password(password);
    if (!key) return tl::unexpected(std::move(key.error()));
    return Checked{std::move(*key), state.vault.hello_wrap()};
  });
  password.reset();
  if (!checked) co_return tl::unexpected(std::move(checked.error()));

  auto ask_supported = [backend] { return backend->is_supported(); };
  auto supported = co_await on_pool(core, std::move(ask_supported));
  if (!supported) co_return tl::unexpected(hello_to_core_error(supported.error()));
  if (!*supported) co_return tl::unexpected(hello_to_core_error(HelloError{HelloError::Kind::NotSetUp, {}}));

  const std::string key_name = new_hello_key_name();
  std::array<std::byte, kHelloChallengeBytes> random{};
  randombytes_buf(random.data(), random.size());
  SecretBuffer challenge = hello_challenge(random);
  auto create = [backend, &key_name, &challenge] { return backend->create_key(key_name, challenge.bytes()); };
  auto signature = co_await on_pool(core, std::move(create));
  if (!signature) {
    HelloError error = signature.error();
    if (error.kind != HelloError::Kind::NotSetUp) co_await delete_hello_key(core, backend, key_name);
    // A key that vanishes while it is being made is a failure of this
    // attempt, not the lost key of an existing wrap.
    if (error.kind == HelloError::Kind::KeyNotFound) error = HelloError::other("the new key was not found");
    wipe(random);
    co_return tl::unexpected(hello_to_core_error(error));
  }

  // Wrapping, checking and writing the vault file: blocking work.
  auto store_wrap = [&]() -> Core::Status {
    auto wrap = hello_wrap_key(checked->key, signature->bytes(), key_name, random);
    if (!wrap) return tl::unexpected(std::move(wrap.error()));
    auto back = hello_unwrap_key(*wrap, signature->bytes());
    if (!back) return tl::unexpected(std::move(back.error()));
    if (!*back || !(**back == checked->key)) {
      return tl::unexpected(CoreError::internal("the Windows Hello wrap did not verify"));
    }
    std::lock_guard lock(state.vault_mutex);
    return state.vault.set_hello_wrap(std::move(*wrap));
  };
  Core::Status stored = co_await run_blocking(core.blocking_pool(), std::move(store_wrap));
  signature->reset();
  checked->key.reset();
  wipe(random);
  if (!stored) {
    co_await delete_hello_key(core, backend, key_name);
    co_return tl::unexpected(std::move(stored.error()));
  }
  {
    std::lock_guard lock(state.vault_mutex);
    state.vault.hello_key_lost = false;
  }
  if (checked->old_wrap) co_await delete_hello_key(core, backend, checked->old_wrap->key_name);
  guard.reset();
  co_return co_await hello_status(core);
}

asio::awaitable<Core::Result<HelloStatus>> hello_disable(Core core, SecretBuffer password) {
  CoreState& state = engine_state(core);
  if (auto store = core.store(); !store) co_return tl::unexpected(std::move(store.error()));
  auto guard = take_guard(state);
  if (!guard) co_return tl::unexpected(busy());

  auto old_wrap =
      co_await run_blocking(core.blocking_pool(), [&state, &password]() -> Core::Result<std::optional<HelloWrap>> {
        std::lock_guard lock(state.vault_mutex);
        auto key = state.vault.verify_app_password(password);  // proves the password only
        if (!key) return tl::unexpected(std::move(key.error()));
        key->reset();
        std::optional<HelloWrap> wrap = state.vault.hello_wrap();
        if (wrap) {
          if (auto removed = state.vault.set_hello_wrap(std::nullopt); !removed) {
            return tl::unexpected(std::move(removed.error()));
          }
        }
        state.vault.hello_key_lost = false;
        return wrap;
      });
  password.reset();
  if (!old_wrap) co_return tl::unexpected(std::move(old_wrap.error()));
  if (*old_wrap) {
    // Without a backend the key stays in Windows; turning Hello off still works.
    if (auto backend = core.hello_backend()) co_await delete_hello_key(core, backend, (*old_wrap)->key_name);
  }
  guard.reset();
  co_return co_await hello_status(core);
}

namespace {

// The key is gone, or Windows Hello was reset so that the name no longer
// signs the same way: Hello unlock turns itself off.
asio::awaitable<CoreError> lost_key(Core core, std::shared_ptr<HelloBackend> backend, HelloWrap used) {
  kHelloOpsLog.warn("the Windows Hello key was removed or reset; turning Hello unlock off");
  CoreState& state = engine_state(core);
  co_await run_blocking(core.blocking_pool(), [&state, &used] {
    std::lock_guard lock(state.vault_mutex);
    // A password change or a new enable may have replaced the wrap meanwhile.
    if (state.vault.hello_wrap() == used) {
      if (auto removed = state.vault.set_hello_wrap(std::nullopt); !removed) {
        kHelloOpsLog.warn("could not turn Windows Hello unlock off: " + removed.error().message());
      }
    }
    state.vault.hello_key_lost = true;
  });
  co_await delete_hello_key(core, backend, used.key_name);
  co_return CoreError::hello_key_lost();
}

}  // namespace

asio::awaitable<Core::Result<VaultStatus>> hello_unlock(Core core) {
  CoreState& state = engine_state(core);
  auto guard = take_guard(state);
  if (!guard) co_return tl::unexpected(busy());
  auto backend = core.hello_backend();
  if (!backend) co_return tl::unexpected(no_backend());

  std::optional<HelloWrap> wrap;
  {
    std::lock_guard lock(state.vault_mutex);
    wrap = state.vault.hello_wrap();
  }
  if (!wrap) co_return tl::unexpected(CoreError::invalid_input("Windows Hello unlock is off."));
  auto random = base64_decode(wrap->challenge);
  if (!random) co_return tl::unexpected(CoreError::internal(random.error()));
  SecretBuffer challenge = hello_challenge(random->bytes());

  auto sign = [backend, name = wrap->key_name, &challenge] { return backend->sign(name, challenge.bytes()); };
  auto signature = co_await on_pool(core, std::move(sign));
  if (!signature) {
    if (signature.error().kind == HelloError::Kind::KeyNotFound) {
      co_return tl::unexpected(co_await lost_key(core, backend, *wrap));
    }
    co_return tl::unexpected(hello_to_core_error(signature.error()));
  }
  auto key = hello_unwrap_key(*wrap, signature->bytes());
  signature->reset();
  if (!key) co_return tl::unexpected(std::move(key.error()));
  if (!*key) co_return tl::unexpected(co_await lost_key(core, backend, *wrap));
  guard.reset();

  auto finish = [core, key = std::move(**key)]() mutable {
    return engine_detail::complete_unlock(core, std::move(key));
  };
  co_return co_await run_blocking(core.blocking_pool(), std::move(finish));
}

}  // namespace qor
