// "Your vault is ready": shown by the vault gate right after a vault is
// created, it offers to restore a backup before anything else.

import { useStore } from '../base/store';
import { backupStore, setSetupOffer, startImport } from './backup_store';
import { ImportDialogHost } from './import_dialog';

export default function RestoreOffer() {
  const flowOpen = useStore(backupStore, (s) => s.flow !== null);
  return (
    <>
      <section className="gate-card" aria-labelledby="ready-title">
        <h1 id="ready-title">Your vault is ready</h1>
        <p className="lead">Moving from another computer or reinstalling? Restore your hosts, credentials and settings from a Qorvane backup.</p>
        <button type="button" className="button primary wide" disabled={flowOpen} onClick={() => void startImport(true)}>
          Restore from a backup…
        </button>
        <button type="button" className="button wide" onClick={() => setSetupOffer(false)}>
          Start with an empty vault
        </button>
        <p className="fine">You can also import a backup later in Settings › Backup.</p>
      </section>
      <ImportDialogHost />
    </>
  );
}
