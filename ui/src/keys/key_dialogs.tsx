// The key dialogs: generate, export, install on hosts, the progress of a
// deployment or rotation, and the password-login switch. They open over the
// Settings dialog too (from the Credentials and Health pages), so they stand
// on the layer above it.

import { useMemo, useState } from 'react';

import { accountsStore } from '../base/accounts';
import { errorMessage } from '../base/api/errors';
import type { CredentialRecord } from '../base/api/types';
import { coreDataStore, refreshCredentials } from '../base/core_data';
import { useStore } from '../base/store';
import { Modal } from '../base/ui/modal';
import { buildTreeIndex, groupPath } from '../tree';
import { keysApi } from './api';
import {
  accountChoices,
  defaultComment,
  exportFileName,
  installable,
  installHostsLine,
  installHostsOf,
  installTargets,
  keyTypeLabel,
  loginText,
  newKeyName,
  resultTone,
  skippedHint,
  STATUS_LABEL,
} from './key_rules';
import { closeOperation, deployKey, exportKey, generateKey, keysStore, type KeysState, switchPasswordLogin } from './keys_store';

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

type DeployRequest = NonNullable<KeysState['deploy']>;

function DeployDialog({ request }: { request: DeployRequest }) {
  const credentials = useStore(coreDataStore, (s) => s.credentials).filter(installable);
  const tree = useStore(coreDataStore, (s) => s.tree);
  const accounts = useStore(accountsStore, (s) => s.list);
  const index = useMemo(() => buildTreeIndex(tree), [tree]);
  const picking = request.hostIds.length === 0;
  const [chosen, setChosen] = useState<string[]>(request.hostIds);
  const [account, setAccount] = useState(request.accountId ?? '');
  const [keyMode, setKeyMode] = useState<'new' | 'saved'>(request.credentialId ? 'saved' : 'new');
  const [keyId, setKeyId] = useState(request.credentialId ?? credentials[0]?.id ?? '');
  const [keyType, setKeyType] = useState<'ed25519' | 'rsa'>('ed25519');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const close = () => keysStore.setState({ deploy: null });
  const toggle = (id: string) => setChosen(chosen.includes(id) ? chosen.filter((h) => h !== id) : [...chosen, id]);

  const groupName = request.groupId ? (index.groups.get(request.groupId)?.name ?? null) : null;
  const listed = [...index.hosts.values()]
    .map((h) => ({ host: h, path: groupPath(index, h.groupId) }))
    .sort((a, b) => a.path.localeCompare(b.path) || a.host.name.localeCompare(b.host.name));
  const hosts = chosen.map((id) => index.hosts.get(id)).filter((h) => h !== undefined);
  const installHosts = installHostsOf(index, hosts, accounts);
  const choices = accountChoices(installHosts);
  const choice = choices.some((c) => c.value === account) ? account : '';
  const { targets, skipped } = installTargets(installHosts, choice);
  const [typedName, setName] = useState<string | null>(null);
  const name = typedName ?? newKeyName(hosts, groupName);
  const blocked = hosts.length === 0 ? 'Choose at least one host.' : targets.length === 0 ? 'None of these hosts has that account.' : null;

  async function submit() {
    if (blocked) return setError(blocked);
    setError(null);
    let credentialId = keyId;
    if (keyMode === 'saved' && !credentials.some((c) => c.id === keyId)) return setError('Choose a saved key.');
    if (keyMode === 'new') {
      if (!name.trim()) return setError('Give the new key a name.');
      setBusy(true);
      try {
        credentialId = (await keysApi.generateKey(name.trim(), keyType, null)).id;
        await refreshCredentials();
      } catch (e) {
        setBusy(false);
        return setError(upperFirst(errorMessage(e)));
      }
    }
    void deployKey(credentialId, targets);
  }

  return (
    <Modal
      layer="choice"
      title="Install SSH key"
      onClose={busy ? undefined : close}
      footer={
        <div className="toolbar end">
          <button type="button" className="button primary" disabled={!!blocked || busy} title={blocked ?? undefined} onClick={() => void submit()}>
            {targets.length > 1 ? `Install on ${targets.length} logins` : 'Install key'}
          </button>
          <button type="button" className="button" disabled={busy} onClick={close}>
            Cancel
          </button>
        </div>
      }
    >
      <p className="muted">
        The app logs in with the account's current login, adds the key to ~/.ssh/authorized_keys (only if it is not there yet), proves it with a new login that uses only the key, then switches the account to the key. The old login stays saved.
      </p>
      {picking ? (
        <fieldset className="field">
          <legend className="field-label">Hosts</legend>
          {listed.map(({ host: h, path }) => (
            <label key={h.id}>
              <input type="checkbox" checked={chosen.includes(h.id)} onChange={() => toggle(h.id)} /> {h.name}{' '}
              <span className="muted">{path || h.address}</span>
            </label>
          ))}
          <span className="field-hint">{chosen.length === 1 ? '1 host chosen' : `${chosen.length} hosts chosen`}</span>
        </fieldset>
      ) : (
        <p>{installHostsLine(hosts, groupName)}</p>
      )}
      {hosts.length > 0 && (
        <label className="field">
          <span className="field-label">Account</span>
          <select value={choice} onChange={(e) => setAccount(e.target.value)}>
            {choices.map((c) => (
              <option key={c.value} value={c.value}>
                {c.label}
              </option>
            ))}
          </select>
          {skippedHint(skipped) && <span className="field-hint">{skippedHint(skipped)}</span>}
        </label>
      )}
      <fieldset className="field">
        <legend className="field-label">Key</legend>
        <label>
          <input type="radio" name="keyMode" checked={keyMode === 'new'} onChange={() => setKeyMode('new')} /> Generate a new key
        </label>
        {keyMode === 'new' && (
          <div className="indent">
            <label className="field">
              <span className="field-label">Name</span>
              <input type="text" value={name} onChange={(e) => setName(e.target.value)} />
            </label>
            <fieldset className="field">
              <legend className="field-label">Key type</legend>
              <label>
                <input type="radio" name="newKeyType" checked={keyType === 'ed25519'} onChange={() => setKeyType('ed25519')} /> ed25519
              </label>
              <label>
                <input type="radio" name="newKeyType" checked={keyType === 'rsa'} onChange={() => setKeyType('rsa')} /> RSA 4096
              </label>
            </fieldset>
          </div>
        )}
        <label>
          <input type="radio" name="keyMode" disabled={credentials.length === 0} checked={keyMode === 'saved'} onChange={() => setKeyMode('saved')} /> Use a saved key
        </label>
        {credentials.length === 0 && <span className="field-hint">No saved key can be installed yet.</span>}
        {keyMode === 'saved' && (
          <select aria-label="Saved key" value={keyId} onChange={(e) => setKeyId(e.target.value)}>
            {credentials.map((c) => (
              <option key={c.id} value={c.id}>
                {`${c.label} (${keyTypeLabel(c.keyType, c.keyBits)})`}
              </option>
            ))}
          </select>
        )}
      </fieldset>
      {error && <p className="field-error">{error}</p>}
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
                <td className="result-host">{loginText(r)}</td>
                <td className="result-status">{STATUS_LABEL[r.status]}</td>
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
      {deploy && <DeployDialog request={deploy} />}
      {passwordLogin && <PasswordLoginDialog hostId={passwordLogin.hostId} enable={passwordLogin.enable} />}
      <OperationDialog />
    </>
  );
}
