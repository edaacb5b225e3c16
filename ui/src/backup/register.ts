// Puts backups into the main view: the "Backup" settings page before
// Import, the import and passphrase dialogs, the status loaded at unlock
// and let go with the main view.

import { addSettingsPage, mainViewExtras, registerMainViewService } from '../base/main_view_slots';
import './backup.css';
import { BackupPage } from './backup_page';
import { clearBackupViews, loadBackupStatus } from './backup_store';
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
registerMainViewService(() => {
  void loadBackupStatus();
  return clearBackupViews;
});
