// Puts backups into the main view: the "Backup" settings page before
// Import, its palette entries, the import and passphrase dialogs, the status
// loaded at unlock and let go with the main view.

import { env } from '../base/api/env';
import { addPaletteProvider, addSettingsPage, mainViewExtras, registerMainViewService } from '../base/main_view_slots';
import { openSettings } from '../base/ui_store';
import './backup.css';
import { BackupPage } from './backup_page';
import { clearBackupViews, loadBackupStatus, startImport } from './backup_store';
import { ImportDialogHost } from './import_dialog';
import { PassphraseDialogHost } from './passphrase_dialog';

mainViewExtras.push(ImportDialogHost, PassphraseDialogHost);
addSettingsPage({
  id: 'backup',
  label: 'Backup',
  tab: 'Backup',
  section: 'Backup and import',
  tooltip: 'Back up or restore the vault, and import hosts from OpenSSH, PuTTY, CSV or the network.',
  order: 84,
  view: BackupPage,
});
addPaletteProvider('backup', () => [
  { id: 'app.backup', title: 'Back up (export) everything…', group: 'Data', kind: 'action', run: () => openSettings('backup') },
  // Choosing the file needs this computer's files.
  ...(env().capabilities.localFiles
    ? [{ id: 'app.restore', title: 'Restore or import from a backup…', group: 'Data', kind: 'action' as const, run: () => void startImport(false) }]
    : []),
]);
registerMainViewService(() => {
  void loadBackupStatus();
  return clearBackupViews;
});
