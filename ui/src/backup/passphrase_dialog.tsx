// The dialog that sets or changes the passphrase kept in the vault for
// automatic backups.

import { type FormEvent, useState } from 'react';

import { errorMessage } from '../base/api/errors';
import { useStore } from '../base/store';
import { Modal } from '../base/ui/modal';
import { toast } from '../base/ui/toasts';
import { passphraseProblem, upperFirst } from './backup_rules';
import { backupStore, openPassphraseDialog, saveBackupPassphrase } from './backup_store';
import { EMPTY_PASSPHRASE, PassphraseFields, type PassphraseValue } from './passphrase_fields';

function PassphraseDialog({ changing }: { changing: boolean }) {
  const [value, setValue] = useState<PassphraseValue>(EMPTY_PASSPHRASE);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  async function submit(event?: FormEvent) {
    event?.preventDefault();
    if (busy) return;
    const problem = passphraseProblem(value.passphrase, value.repeat, value.weakAccepted);
    if (problem) return setError(problem);
    setBusy(true);
    setError(null);
    try {
      await saveBackupPassphrase(value.passphrase);
      openPassphraseDialog(false);
      toast.success('The backup passphrase is kept in the vault.');
    } catch (e) {
      setError(upperFirst(errorMessage(e)));
      setBusy(false);
    }
  }

  return (
    <Modal
      title={changing ? 'Change the backup passphrase' : 'Set a backup passphrase'}
      onClose={() => openPassphraseDialog(false)}
      size="narrow"
      footer={
        <>
          <button type="button" className="button" onClick={() => openPassphraseDialog(false)}>
            Cancel
          </button>
          <button type="button" className="button primary" disabled={busy} onClick={() => void submit()}>
            Save passphrase
          </button>
        </>
      }
    >
      <form onSubmit={(e) => void submit(e)}>
        <p>
          Automatic backups are encrypted with this passphrase. It is kept in the vault so backups run on their own. You need it to
          restore a backup on another computer, so keep a copy somewhere safe.
        </p>
        <PassphraseFields value={value} onChange={setValue} disabled={busy} />
        {changing && <p className="muted">Backups already written keep the passphrase they were made with.</p>}
        {error && (
          <div className="alert" role="alert">
            {error}
          </div>
        )}
        <button type="submit" hidden />
      </form>
    </Modal>
  );
}

export function PassphraseDialogHost() {
  const open = useStore(backupStore, (s) => s.passphraseDialog);
  const changing = useStore(backupStore, (s) => s.status?.passphraseSet === true);
  return open ? <PassphraseDialog changing={changing} /> : null;
}
