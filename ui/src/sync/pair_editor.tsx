// The pair editor: where a pair copies from and to, how it detects
// changes, what it does with deletions and the limits that hold a plan for
// review.

import { useState } from 'react';

import { errorMessage } from '../base/api/errors';
import { coreDataStore } from '../base/core_data';
import { env } from '../base/api/env';
import { platform } from '../base/api/platform';
import { toast } from '../base/ui/toasts';
import { useStore } from '../base/store';
import { useHostAccounts } from '../tree';
import { RemoteFolderPicker } from './remote_picker';
import { editorFault, editorNumbers, limitsOffWarning, pairWithNumbers, startsOver, type EditorField, type EditorNumbers } from './sync_rules';
import { changeEditing, editPair, saveEditing, refuseEditing, syncStore } from './sync_store';
import type { SyncPair } from './types';

function Field({ label, children, fault }: { label: string; children: React.ReactNode; fault?: string | null }) {
  return (
    <>
      <label className="field">
        <span className="field-label">{label}</span>
        {children}
      </label>
      <FieldFault text={fault ?? null} />
    </>
  );
}

function FieldFault({ text }: { text: string | null }) {
  return text ? (
    <div className="field-error" role="alert">
      {text}
    </div>
  ) : null;
}

function Hint({ children }: { children: React.ReactNode }) {
  return <div className="field-hint">{children}</div>;
}

// "Log in as": shown when the host offers more than its default login, or
// when the pair names an account the host no longer has.
function AccountField({ pair }: { pair: SyncPair }) {
  const host = useStore(coreDataStore, (s) => s.tree.hosts.find((h) => h.id === pair.hostId));
  const accounts = useHostAccounts(host);
  const missing = pair.accountId !== null && !accounts.some((a) => a.id === pair.accountId);
  if (accounts.length < 2 && !missing) return null;
  return (
    <Field label="Log in as">
      <select value={pair.accountId ?? ''} onChange={(e) => changeEditing({ accountId: e.target.value || null })}>
        {accounts.map((a) => (
          <option key={a.id ?? ''} value={a.id ?? ''}>
            {a.username ? `${a.label} (${a.username})` : a.label}
          </option>
        ))}
        {missing && <option value={pair.accountId ?? ''}>An account that is not available on this host</option>}
      </select>
    </Field>
  );
}

const SOURCE_HINT = 'Changes here are copied. Nothing in this folder is ever changed by the sync.';
const DESTINATION_HINT = 'Files here are added, overwritten or moved to the trash to match the source. Files that only exist here are left alone.';

export function PairEditor({ pair }: { pair: SyncPair }) {
  const error = useStore(syncStore, (s) => s.editError);
  const stored = useStore(syncStore, (s) => s.pairs.find((p) => p.id === pair.id));
  const held = useStore(syncStore, (s) => s.statuses[pair.id]?.pending != null);
  const hosts = useStore(coreDataStore, (s) => s.tree.hosts);
  const [ignoreText, setIgnoreText] = useState(pair.ignore.join('\n'));
  const [numbers, setNumbers] = useState(() => editorNumbers(pair));
  const [picking, setPicking] = useState(false);
  const host = hosts.find((h) => h.id === pair.hostId);
  const hostName = host?.name ?? 'the host';
  const fault = (field: EditorField) => (error?.field === field ? error.text : null);
  const setNumber = (key: keyof EditorNumbers) => (e: React.ChangeEvent<HTMLInputElement>) => setNumbers({ ...numbers, [key]: e.target.value });
  const chooseFolder = async () => {
    try {
      const folder = await platform().pickFolder('Choose the folder on this computer');
      if (folder) changeEditing({ localPath: folder });
    } catch (e) {
      toast.error(`Could not open the folder picker: ${errorMessage(e)}`);
    }
  };
  const title = stored ? `Edit sync pair "${stored.name}"` : 'New sync pair';
  const pullsFromHost = pair.direction === 'remoteToLocal';
  const localFolder = (
    <div className="sync-local-folder" key="local">
      <Field label="Folder on this computer" fault={fault('local')}>
        <span className="sync-role">{pullsFromHost ? 'Destination' : 'Source'}</span>
        <input
          value={pair.localPath}
          placeholder={env().os === 'windows' ? 'C:\\Users\\you\\Projects\\site' : '/home/you/Projects/site'}
          onChange={(e) => changeEditing({ localPath: e.target.value })}
        />
      </Field>
      <button type="button" className="button" onClick={() => void chooseFolder()}>
        Browse…
      </button>
      <Hint>{pullsFromHost ? DESTINATION_HINT : SOURCE_HINT}</Hint>
    </div>
  );
  const remoteFolder = (
    <div className="sync-remote-folder" key="remote">
      <Field label={`Folder on ${hostName}`} fault={fault('remote')}>
        <span className="sync-role">{pullsFromHost ? 'Source' : 'Destination'}</span>
        <input value={pair.remotePath} placeholder="/var/www/site or ~/backups" onChange={(e) => changeEditing({ remotePath: e.target.value })} />
      </Field>
      <button type="button" className="button" disabled={!pair.hostId} onClick={() => setPicking(true)}>
        Browse…
      </button>
      <Hint>{pullsFromHost ? SOURCE_HINT : DESTINATION_HINT}</Hint>
    </div>
  );
  const warning = limitsOffWarning(pair, numbers);
  return (
    <form
      className="sync-editor"
      aria-label={title}
      onSubmit={(e) => {
        e.preventDefault();
        const refused = editorFault(pair.hostId, numbers);
        if (refused) refuseEditing(refused);
        else void saveEditing(pairWithNumbers(pair, numbers, ignoreText));
      }}
    >
      <h3>{title}</h3>
      <FieldFault text={error && error.field === null ? error.text : null} />
      <Field label="Name" fault={fault('name')}>
        <input value={pair.name} placeholder="e.g. Website" onChange={(e) => changeEditing({ name: e.target.value })} />
      </Field>
      <Field label="Host" fault={fault('host')}>
        <select value={pair.hostId} onChange={(e) => changeEditing({ hostId: e.target.value, accountId: null })}>
          {!host && <option value="">Choose a host…</option>}
          {[...hosts].sort((a, b) => a.name.localeCompare(b.name)).map((h) => (
            <option key={h.id} value={h.id}>
              {`${h.name} (${h.address})`}
            </option>
          ))}
        </select>
      </Field>
      <AccountField pair={pair} />
      <fieldset className="sync-direction">
        <legend>Direction</legend>
        {(
          [
            ['localToRemote', `This computer → ${hostName}`, `Files made or changed on this computer are copied to ${hostName}.`],
            ['remoteToLocal', `${hostName} → this computer`, `Files made or changed on ${hostName} are copied to this computer.`],
          ] as const
        ).map(([direction, label, explanation]) => (
          <label className="check" key={direction}>
            <input type="radio" name="sync-direction" checked={pair.direction === direction} onChange={() => changeEditing({ direction })} />
            <span className="check-text">{label}</span>
            <Hint>{explanation}</Hint>
          </label>
        ))}
      </fieldset>
      {pullsFromHost ? [remoteFolder, localFolder] : [localFolder, remoteFolder]}
      {picking && (
        <RemoteFolderPicker
          hostId={pair.hostId}
          hostName={hostName}
          accountId={pair.accountId}
          start={pair.remotePath}
          onClose={() => setPicking(false)}
          onPick={(path) => {
            changeEditing({ remotePath: path });
            setPicking(false);
          }}
        />
      )}
      <Field label="When changes are found">
        <select value={pair.mode} onChange={(e) => changeEditing({ mode: e.target.value as SyncPair['mode'] })}>
          <option value="notify">Ask me first (recommended)</option>
          <option value="automatic">Automatic</option>
        </select>
      </Field>
      <Field label="When a file is deleted on the source">
        <select
          className={pair.deletions === 'delete' ? 'danger' : undefined}
          value={pair.deletions}
          onChange={(e) => changeEditing({ deletions: e.target.value as SyncPair['deletions'] })}
        >
          <option value="trash">Move to the trash folder (recommended)</option>
          <option value="never">Never delete</option>
          <option value="delete">Delete permanently</option>
        </select>
      </Field>
      {pair.deletions === 'delete' ? (
        <div className="field-hint error">Permanent deletion keeps no copy of deleted or overwritten files. Use the trash unless you are sure.</div>
      ) : (
        <div className="sync-inline">
          Keep files in the trash for{' '}
          <input type="number" aria-label="Days in the trash" value={numbers.retention} onChange={setNumber('retention')} /> days
          <FieldFault text={fault('retention')} />
        </div>
      )}
      <fieldset>
        <legend>Stop and ask before large deletions</legend>
        <div className="sync-inline">
          More than <input type="number" aria-label="Deleted files limit" value={numbers.count} onChange={setNumber('count')} /> files, or
          more than <input type="number" aria-label="Deleted share limit" value={numbers.percent} onChange={setNumber('percent')} /> % of
          the mirrored files
          <FieldFault text={fault('limits')} />
        </div>
        <Hint>0 turns a limit off.</Hint>
        {warning && <div className="field-hint warning">{warning}</div>}
      </fieldset>
      <Field label="Ignore rules" fault={fault('ignore')}>
        <textarea value={ignoreText} onChange={(e) => setIgnoreText(e.target.value)} rows={4} />
      </Field>
      <Hint>
        One glob per line, like .gitignore: "*.tmp" at any depth, "node_modules/" folders only, "/build" only at the top, "logs/*.gz",
        "**/cache". Lines starting with # are comments; exceptions with ! are not supported.
      </Hint>
      <fieldset>
        <legend>{`Finding changes on ${hostName}`}</legend>
        <div className="sync-inline">
          Check the host for changes every{' '}
          <input
            type="number"
            aria-label="Check interval in seconds"
            disabled={!pullsFromHost}
            value={numbers.interval}
            onChange={setNumber('interval')}
          />{' '}
          seconds
          <FieldFault text={fault('interval')} />
        </div>
        <label className="check">
          <input type="checkbox" disabled={!pullsFromHost} checked={pair.useInotify} onChange={(e) => changeEditing({ useInotify: e.target.checked })} />
          <span className="check-text">Use inotifywait when the host has it</span>
        </label>
        <Hint>
          {pullsFromHost
            ? 'inotifywait reports changes on the host as they happen; the regular check catches anything it misses.'
            : 'This computer is the source: changes are noticed from file system events on this computer.'}
        </Hint>
      </fieldset>
      <label className="check">
        <input type="checkbox" checked={pair.enabled} onChange={(e) => changeEditing({ enabled: e.target.checked })} />
        <span className="check-text">Enabled</span>
      </label>
      {stored && startsOver(stored, pair) ? (
        <div className="sync-restart" role="note">
          <strong>This starts the pair over.</strong> With another host, folder or direction, the next run is a first-run preview
          again: nothing changes until you apply it.
        </div>
      ) : (
        stored &&
        held && (
          <div className="sync-restart" role="note">
            Saving restarts this pair: the changes waiting for review are set aside and the folders are scanned again.
          </div>
        )
      )}
      <div className="toolbar end">
        <button type="button" className="button" onClick={() => editPair(null)}>
          Cancel
        </button>
        <button type="submit" className="button primary">
          Save
        </button>
      </div>
    </form>
  );
}
