// What the rest of the interface uses of the vault gate.

export { EmptyGate, noteUnlocked, SetupCard, UnlockCard } from './gate';
export { lockedCounts, type LockedCounts, vaultRoutes, type VaultEventTargets } from './routes';
export { vaultApi } from './api';
export type { HelloStatus, KeystoreInfo } from './types';
