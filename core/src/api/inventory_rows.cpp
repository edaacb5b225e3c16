// The vault, inventory, account, activity, credential, profile, known-host,
// settings and notes methods.
#include "api/command_rows.hpp"
#include "qor/api/methods_inventory.hpp"

namespace qor::api::rows {

std::span<const Row> inventory_rows() {
  static constexpr Row kRows[] = {
      row(Method::VaultStatus),
      row<VaultInitialize>(),
      row<VaultUnlock>(),
      row(Method::VaultLock),
      row<VaultSetPassword>(),
      row(Method::Activity),
      row(Method::ListTree),
      row<CreateGroup>(),
      row<UpdateGroup>(),
      row<DeleteGroup>(),
      row<CreateHost>(),
      row<UpdateHost>(),
      row<DuplicateHost>(),
      row<DeleteHost>(),
      row<MoveNode>(),
      row<GetEffectiveHost>(),
      row<ListAccounts>(),
      row<ListHostAccounts>(),
      row<CreateAccount>(),
      row<UpdateAccount>(),
      row<DeleteAccount>(),
      row<ListActivity>(),
      row(Method::ClearActivity),
      row(Method::ListCredentials),
      row<CreateCredential>(),
      row<UpdateCredential>(),
      row<DeleteCredential>(),
      row(Method::ListProfiles),
      row<SaveProfile>(),
      row<DeleteProfile>(),
      row(Method::ListKnownHosts),
      row<DeleteKnownHost>(),
      row<ImportKnownHosts>(),
      row<ImportOpenSshConfig>(),
      row(Method::GetSettings),
      row<UpdateSettings>(),
      row<SetNotes>(),
      row(Method::VaultHelloStatus),
      row<VaultHelloEnable>(),
      row<VaultHelloDisable>(),
      row(Method::VaultHelloUnlock),
      row(Method::VaultKeystore),
  };
  return kRows;
}

}  // namespace qor::api::rows
