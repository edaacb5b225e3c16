// What an unlock costs: the Argon2id derivation the vault file asks for
// (64 MiB, 3 passes, 1 lane), against everything else the unlock does
// (unwrapping the key, opening and checking the SQLCipher store, the steps
// after the opening) and against the whole unlock as the engine runs it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_support.hpp"
#include "qor/engine/core.hpp"
#include "qor/store/store.hpp"
#include "qor/base/base64.hpp"
#include "qor/vault/key_protection.hpp"

namespace {

using namespace qor;

// The vault's files in a private folder of their own.
struct Folder : bench::Folder {
  Folder() : bench::Folder("qor-vault-bench") {}
};

using bench::must;

const SecretBuffer& password() {
  static const SecretBuffer pw("correct horse battery");
  return pw;
}

// A created password vault with its store, locked again.
struct Vault {
  Folder folder;
  Core core;
  Vault() : core(must(Core::start(config()), "start")) {
    must(core.vault_initialize(&password()), "create");
    core.lock();
  }
  CoreConfig config() {
    CoreConfig c;
    c.data_dir = folder.path();
    c.keystore = Keystore{};
    return c;
  }
};

// The key derivation alone, with the parameters of a new vault.
void BM_DeriveKek(benchmark::State& state) {
  const KdfParams params{kDefaultKdfMemoryKib, kDefaultKdfPasses, kDefaultKdfLanes, "AAECAwQFBgcICQoLDA0ODw=="};
  for (auto _ : state) benchmark::DoNotOptimize(must(derive_password_kek(password(), params), "derive"));
}
BENCHMARK(BM_DeriveKek)->Unit(benchmark::kMillisecond)->UseRealTime();

// Everything but the derivation: opening the key wrap, then the store.
void BM_UnlockWithoutDerivation(benchmark::State& state) {
  Vault vault;
  const auto header = *must(read_vault_header_file(vault.folder.path()), "read");
  const SecretBuffer kek = must(derive_password_kek(password(), *header.kdf), "derive");
  const SecretBuffer wrapped_bytes = [&] {
    auto bytes = base64_decode(header.wrapped_key);
    return std::move(*bytes);
  }();
  for (auto _ : state) {
    auto key = must(aead_unwrap_key(kek, wrapped_bytes.bytes(), header.nonce, vault_labels::kPassword), "unwrap");
    auto store = must(Store::open(vault.folder.path() / "qorvane.db", DataKey(key->data(), kDataKeyBytes),
                                  vault.folder.path() / "backups"),
                      "open");
    benchmark::DoNotOptimize(store);
  }
}
BENCHMARK(BM_UnlockWithoutDerivation)->Unit(benchmark::kMillisecond)->UseRealTime();

// Unwrapping the key from the vault file: the derivation plus the cipher.
void BM_UnwrapDataKey(benchmark::State& state) {
  Vault vault;
  const auto header = *must(read_vault_header_file(vault.folder.path()), "read");
  for (auto _ : state) {
    benchmark::DoNotOptimize(must(unwrap_data_key(header, &password(), Keystore{}, vault.folder.path()), "unwrap"));
  }
}
BENCHMARK(BM_UnwrapDataKey)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole unlock as `vaultUnlock` runs it (then a lock, which is cheap).
void BM_Unlock(benchmark::State& state) {
  Vault vault;
  for (auto _ : state) {
    benchmark::DoNotOptimize(must(vault.core.vault_unlock(&password()), "unlock"));
    state.PauseTiming();
    vault.core.lock();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Unlock)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
