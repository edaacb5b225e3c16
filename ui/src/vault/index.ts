// What the rest of the interface uses of the vault gate.

export { lockedCounts, type LockedCounts, vaultRoutes, type VaultEventTargets } from './routes';
