// Plugs the restore offer into the vault gate. Loaded with the page, so the
// offer is there when the first vault is created; its view loads apart.

import { lazy } from 'react';

import { onResetOnLock } from '../base/reset';
import { setNewVaultOffer } from '../vault';
import { backupStore, resetBackupOnLock, setSetupOffer } from './backup_store';

setNewVaultOffer({
  offer: setSetupOffer,
  shown: () => backupStore.getState().setupOffer,
  subscribe: backupStore.subscribe,
  view: lazy(() => import('./restore_offer')),
});
onResetOnLock(resetBackupOnLock);
