// The key dialogs: generate, export, install on hosts, the progress of a
// deployment or rotation, and the password-login switch. They open over the
// Settings dialog too (from the Credentials and Health pages), so they stand
// on the layer above it.

import { useState } from 'react';

import type { CredentialRecord } from '../base/api/types';
import { coreDataStore } from '../base/core_data';
import { useStore } from '../base/store';
import { Modal } from '../base/ui/modal';
import {
  defaultComment,
  exportFileName,
  installable,
  keyTypeLabel,
  loginText,
  resultTone,
  STATUS_LABEL,
} from './key_rules';
import { closeOperation, deployKey, exportKey, generateKey, keysStore, switchPasswordLogin } from './keys_store';

const upperFirst = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

function GenerateKeyDialog() {
  const [name, setName] = useState('');
  const [keyType, setKeyType] = useState<'ed25519' | 'rsa'>('ed25519');
  const [comment, setComment] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const close = () => keysStore.setState({ generate: null });

  async function submit() {
    setBusy(true);
    setError(await generateKey(name, keyType, comment));
    setBusy(false);
  }

  return (
    <Modal
      layer="choice"
      title="Generate SSH key"
      size="narrow"
      onClose={close}
      footer={
        <div className="toolbar end">
          <button type="button" className="button primary" disabled={busy} title="Creates the key pair inside the encrypted vault. Nothing is sent to any host." onClick={() => void submit()}>
            {busy && keyType === 'rsa' ? 'Generating…' : 'Generate key'}
          </button>
          <button type="button" className="button" onClick={close}>
            Cancel
          </button>
        </div>
      }
    >
      <p className="muted">The key is created inside the encrypted vault. Its private half only leaves the vault if you export it.</p>
      <label className="field">
        <span className="field-label">Name</span>
        <input type="text" placeholder="e.g. Work laptop key" value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      <fieldset className="field">
        <legend className="field-label">Key type</legend>
        <label>
          <input type="radio" name="keyType" checked={keyType === 'ed25519'} onChange={() => setKeyType('ed25519')} /> ed25519
          <span className="field-hint">Recommended. Short and fast; every current OpenSSH accepts it.</span>
        </label>
        <label>
          <input type="radio" name="keyType" checked={keyType === 'rsa'} onChange={() => setKeyType('rsa')} /> RSA 4096
          <span className="field-hint">For older hosts that do not accept ed25519.</span>
        </label>
      </fieldset>
      <label className="field">
        <span className="field-label">Comment (optional)</span>
        <input type="text" placeholder={defaultComment(name)} value={comment} onChange={(e) => setComment(e.target.value)} />
        <span className="field-hint">Shown at the end of the public key line on hosts.</span>
      </label>
      {error && <p className="field-error">{upperFirst(error)}</p>}
    </Modal>
  );
}

function ExportKeyDialog({ credential }: { credential: CredentialRecord }) {
  const [passphrase, setPassphrase] = useState('');
  const [repeated, setRepeated] = useState('');
  const [error, setError] = useState<string | null>(null);
  const close = () => keysStore.setState({ exportId: null });

  async function save() {
    setError(await exportKey(credential, passphrase, repeated, exportFileName(credential.label)));
  }

  return (
    <Modal
      layer="choice"
      title={`Export ${credential.label}`}
      size="narrow"
      onClose={close}
      footer={
        <div className="toolbar end">
          <button type="button" className="button primary" onClick={() => void save()}>
            Choose file and save…
          </button>
          <button type="button" className="button" onClick={close}>
            Cancel
          </button>
        </div>
      }
    >
      <p className="muted">Saves the key pair in OpenSSH format: the private key, encrypted with this passphrase, and the public key next to it as a .pub file.</p>
      <label className="field">
        <span className="field-label">Passphrase</span>
        <input type="password" value={passphrase} onChange={(e) => setPassphrase(e.target.value)} />
        <span className="field-hint">At least 8 characters. Anyone with the file and the passphrase can use the key.</span>
      </label>
      <label className="field">
        <span className="field-label">Repeat passphrase</span>
        <input type="password" value={repeated} onChange={(e) => setRepeated(e.target.value)} />
      </label>
      {error && <p className="field-error">{upperFirst(error)}</p>}
    </Modal>
  );
}

function DeployDialog({ hostIds, credentialId }: { hostIds: string[]; credentialId: string | null }) {
  const credentials = useStore(coreDataStore, (s) => s.credentials).filter(installable);
  const hosts = useStore(coreDataStore, (s) => s.tree.hosts);
  const [keyId, setKeyId] = useState(credentialId ?? credentials[0]?.id ?? '');
  const [chosen, setChosen] = useState<string[]>(hostIds);
  const close = () => keysStore.setState({ deploy: null });
  const toggle = (id: string) => setChosen(chosen.includes(id) ? chosen.filter((h) => h !== id) : [...chosen, id]);

  return (
    <Modal
      layer="choice"
      title="Install SSH key"
      onClose={close}
      footer={
        <div className="toolbar end">
          <button
            type="button"
            className="button primary"
            disabled={!keyId || chosen.length === 0}
            onClick={() => void deployKey(keyId, chosen.map((hostId) => ({ hostId, accountId: null })))}
          >
            Install key
          </button>
          <button type="button" className="button" onClick={close}>
            Cancel
          </button>
        </div>
      }
    >
      <p className="muted">Each login switches to the key only after a new login with the key alone worked.</p>
      <label className="field">
        <span className="field-label">Key</span>
        <select value={keyId} onChange={(e) => setKeyId(e.target.value)}>
          {credentials.map((c) => (
            <option key={c.id} value={c.id}>
              {`${c.label} (${keyTypeLabel(c.keyType, c.keyBits)})`}
            </option>
          ))}
        </select>
        {credentials.length === 0 && <span className="field-hint">No key to install yet: generate or add one first.</span>}
      </label>
      <fieldset className="field">
        <legend className="field-label">Hosts</legend>
        {hosts.map((h) => (
          <label key={h.id}>
            <input type="checkbox" checked={chosen.includes(h.id)} onChange={() => toggle(h.id)} /> {h.name}
          </label>
        ))}
      </fieldset>
    </Modal>
  );
}

function OperationDialog() {
  const op = useStore(keysStore, (s) => s.op);
  if (!op?.visible) return null;
  return (
    <Modal
      layer="choice"
      title={op.title}
      onClose={closeOperation}
      size="wide"
      footer={
        <div className="toolbar end">
          <button type="button" className="button" onClick={closeOperation}>
            {op.done ? 'Close' : 'Hide'}
          </button>
        </div>
      }
    >
      {op.error && <p className="field-error">{upperFirst(op.error)}</p>}
      {op.results.length === 0 && !op.error ? (
        <p className="muted">Starting…</p>
      ) : (
        <table className="data-table" aria-label="Logins">
          <tbody>
            {op.results.map((r) => (
              <tr key={`${r.hostId}:${r.accountLabel ?? ''}`} data-tone={resultTone(r.status)}>
                <td>{loginText(r)}</td>
                <td>{STATUS_LABEL[r.status]}</td>
                <td className="muted">{r.message ?? ''}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </Modal>
  );
}

function PasswordLoginDialog({ hostId, enable }: { hostId: string; enable: boolean }) {
  const host = useStore(coreDataStore, (s) => s.tree.hosts.find((h) => h.id === hostId));
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const close = () => keysStore.setState({ passwordLogin: null });
  if (!host) return null;

  async function run() {
    setBusy(true);
    setError(await switchPasswordLogin(hostId, enable));
    setBusy(false);
  }

  return (
    <Modal
      layer="choice"
      title={enable ? `Turn password login back on for ${host.name}` : `Turn off password login on ${host.name}`}
      size="narrow"
      onClose={busy ? undefined : close}
      footer={
        <div className="toolbar end">
          <button type="button" className="button primary" disabled={busy} onClick={() => void run()}>
            {busy ? 'Working…' : enable ? 'Turn back on' : 'Turn off'}
          </button>
          <button type="button" className="button" disabled={busy} onClick={close}>
            Cancel
          </button>
        </div>
      }
    >
      <p>
        {enable
          ? 'Removes the setting the app wrote into the SSH server, reloads it, and checks that the key still logs in.'
          : 'Writes a setting into the SSH server that refuses passwords, checks it with sshd -t, reloads the server, and checks that the key still logs in. Anything that fails is undone.'}
      </p>
      {error && <p className="field-error">{upperFirst(error)}</p>}
    </Modal>
  );
}

export function KeyDialogsHost() {
  const generate = useStore(keysStore, (s) => s.generate);
  const exportId = useStore(keysStore, (s) => s.exportId);
  const deploy = useStore(keysStore, (s) => s.deploy);
  const passwordLogin = useStore(keysStore, (s) => s.passwordLogin);
  const exporting = useStore(coreDataStore, (s) => s.credentials.find((c) => c.id === exportId));
  return (
    <>
      {generate && <GenerateKeyDialog />}
      {exporting && <ExportKeyDialog credential={exporting} />}
      {deploy && <DeployDialog hostIds={deploy.hostIds} credentialId={deploy.credentialId} />}
      {passwordLogin && <PasswordLoginDialog hostId={passwordLogin.hostId} enable={passwordLogin.enable} />}
      <OperationDialog />
    </>
  );
}
