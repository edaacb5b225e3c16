// What the rest of the interface uses of the vault gate.

export {
  EmptyGate,
  type NewVaultOffer,
  NewVaultOfferGate,
  noteUnlocked,
  setNewVaultOffer,
  SetupCard,
  UnlockCard,
  useNewVaultOfferShown,
} from './gate';
export { lockedCounts, type LockedCounts, vaultRoutes, type VaultEventTargets } from './routes';
export { vaultApi } from './api';
export type { HelloStatus, KeystoreInfo } from './types';
