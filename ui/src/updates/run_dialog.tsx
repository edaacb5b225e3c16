// The update run dialog: the engine previews what would run on each host
// after every change of the choices, and the run starts only from a
// preview; a started run shows in Fleet runs.

import { useEffect, useRef, useState } from 'react';

import { env } from '../base/api/env';
import { errorMessage } from '../base/api/errors';
import { coreDataStore } from '../base/core_data';
import { useStore } from '../base/store';
import { Modal } from '../base/ui/modal';
import { showStartedRun } from '../fleet';
import { updatesApi } from './api';
import type { PendingPackage, RebootChoice, UpdatePreview, UpdatePreviewHost, UpdateRunInput, UpdateRunRequest, UpdateScope } from './types';
import { MANAGER_LABELS } from './update_rules';
import { checkHosts, closeUpdateRunDialog, updatesStore } from './updates_store';

interface Choices {
  scope: UpdateScope;
  reboot: RebootChoice;
  rolling: boolean | null;
}

export function dialogTitle(request: UpdateRunRequest, groupName: string | undefined): string {
  const verb = request.rebootOnly ? 'Reboot' : 'Update';
  if (groupName) return `${verb} ${groupName}`;
  return request.rebootOnly ? 'Reboot' : 'Update now';
}

export function previewHeadline(preview: UpdatePreview): string {
  const n = preview.hosts.length;
  if (preview.runnable === n) return `${n === 1 ? 'This host' : `All ${n} hosts`} can run this.`;
  return `${preview.runnable} of ${n} hosts can run this; the others are listed with the reason.`;
}

export function startLabel(rebootOnly: boolean, preview: UpdatePreview | null): string {
  const verb = rebootOnly ? 'Reboot' : 'Install';
  if (!preview) return verb;
  return `${rebootOnly ? 'Reboot ' : 'Install on '}${preview.runnable === 1 ? '1 host' : `${preview.runnable} hosts`}`;
}

function countText(h: UpdatePreviewHost, packages: readonly PendingPackage[]): string {
  const windows = h.manager === 'windowsUpdate';
  const n = packages.length;
  const noun = windows ? (n === 1 ? 'update' : 'updates') : n === 1 ? 'package' : 'packages';
  const security = packages.filter((p) => p.security).length;
  return `${n} ${noun}${security > 0 ? `, ${security} security` : ''}`;
}

function PackageTable({ host, packages }: { host: UpdatePreviewHost; packages: readonly PendingPackage[] }) {
  const windows = host.manager === 'windowsUpdate';
  return (
    <table className="data-table compact">
      <thead>
        <tr>{windows ? ['Update', 'KB', 'Classification'].map((c) => <th key={c}>{c}</th>) : ['Package', 'Installed', 'New', 'From'].map((c) => <th key={c}>{c}</th>)}</tr>
      </thead>
      <tbody>
        {packages.map((p, i) => (
          <tr key={i}>
            <td>
              {p.name} {p.security && <span className="chip danger">security</span>}
            </td>
            {windows ? (
              <>
                <td>{p.available}</td>
                <td>{p.origin ?? ''}</td>
              </>
            ) : (
              <>
                <td>{p.current ?? ''}</td>
                <td>{p.available}</td>
                <td>{p.origin ?? ''}</td>
              </>
            )}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function PreviewHost({ host, packages, rebootOnly, open }: {
  host: UpdatePreviewHost;
  packages: readonly PendingPackage[];
  rebootOnly: boolean;
  open: boolean;
}) {
  const [shown, setShown] = useState(open);
  useEffect(() => setShown(open), [open]);
  return (
    <li className="update-preview-host">
      <div>
        <strong>{host.hostName}</strong>
        {host.account && <span className="muted">{` ${host.account.username}`}</span>}
        {host.manager && <span className="muted">{` · ${MANAGER_LABELS[host.manager]}`}</span>}
      </div>
      {!rebootOnly && <div>{countText(host, packages)}</div>}
      {host.rebootRequired && <div className="update-warn">Needs a reboot</div>}
      {host.problem && <div className="update-bad">{`Skipped: ${host.problem}`}</div>}
      {host.note && <div className="field-hint">{host.note}</div>}
      {host.baseUpdate && <div>{`FreeBSD base system: update to ${host.baseUpdate}`}</div>}
      {host.checkedAtMs !== null && <div className="field-hint">{`Last checked ${new Date(host.checkedAtMs).toLocaleString()}`}</div>}
      {!host.problem && host.command && <pre className="mono update-command">{host.command}</pre>}
      {!rebootOnly && packages.length > 0 && (
        <button type="button" className="link-button" aria-expanded={shown} onClick={() => setShown(!shown)}>
          {shown ? 'Hide the packages' : 'Show the packages'}
        </button>
      )}
      {shown && !rebootOnly && <PackageTable host={host} packages={packages} />}
    </li>
  );
}

function RunDialog({ request }: { request: UpdateRunRequest }) {
  const groups = useStore(coreDataStore, (s) => s.tree.groups);
  const groupName = groups.find((g) => g.id === request.groupId)?.name;
  const [choices, setChoices] = useState<Choices>(
    request.rebootOnly ? { scope: 'rebootOnly', reboot: 'always', rolling: null } : { scope: 'all', reboot: 'ifRequired', rolling: null },
  );
  const [preview, setPreview] = useState<UpdatePreview | null>(null);
  // The packages each host's last check found, by host id.
  const [pending, setPending] = useState<Record<string, PendingPackage[]>>({});
  const [previewError, setPreviewError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [starting, setStarting] = useState(false);
  const [startError, setStartError] = useState<string | null>(null);
  const [tick, setTick] = useState(0);
  const seq = useRef(0);

  const input = (origin: string | null): UpdateRunInput => ({
    hostIds: request.hostIds,
    groupId: request.groupId,
    scope: choices.scope,
    reboot: choices.reboot,
    rolling: choices.rolling,
    origin,
  });

  useEffect(() => {
    const mine = ++seq.current;
    setLoading(true);
    updatesApi.previewUpdateRun(input(null)).then(
      (p) => {
        if (mine !== seq.current) return;
        setPreview(p);
        setPreviewError(null);
        setLoading(false);
        // The engine's rolling choice stands until the user makes one.
        if (choices.rolling === null) setChoices((c) => (c.rolling === null ? { ...c, rolling: p.rolling } : c));
        if (request.rebootOnly || p.hosts.length === 0) return;
        updatesApi.getPendingUpdates(p.hosts.map((h) => h.hostId)).then(
          (rows) => mine === seq.current && setPending(Object.fromEntries(rows.map((r) => [r.hostId, r.packages]))),
          () => undefined,
        );
      },
      (e) => {
        if (mine !== seq.current) return;
        setPreviewError(`Could not preview: ${errorMessage(e)}`);
        setLoading(false);
      },
    );
  }, [choices.scope, choices.reboot, choices.rolling, tick]);

  async function start() {
    setStarting(true);
    setStartError(null);
    try {
      const run = await updatesApi.startUpdateRun(input(env().windowLabel));
      closeUpdateRunDialog();
      showStartedRun(run);
    } catch (e) {
      setStartError(`Could not start: ${errorMessage(e)}`);
    } finally {
      setStarting(false);
    }
  }

  async function checkAgain() {
    const ids = (preview?.hosts ?? []).filter((h) => !h.problem?.startsWith('No admin account')).map((h) => h.hostId);
    if (ids.length > 0) await checkHosts(ids);
    setTick((t) => t + 1);
  }

  const hosts = preview?.hosts ?? [];
  const windows = hosts.some((h) => h.manager === 'windowsUpdate');
  const allWindows = hosts.length > 0 && hosts.every((h) => h.manager === 'windowsUpdate');
  const several = request.groupId !== null || request.hostIds.length > 1;
  const nothing = preview !== null && preview.runnable === 0;
  const rolling = choices.rolling === true;
  const set = (change: Partial<Choices>) => setChoices({ ...choices, ...change });
  let foot = 'Runs without a terminal through the admin account';
  if (!request.rebootOnly && !allWindows) foot += '; config files you changed are kept';
  foot += '. The output of every host shows in Fleet runs.';

  return (
    <Modal
      title={dialogTitle(request, groupName)}
      onClose={closeUpdateRunDialog}
      size="wide"
      footer={
        <>
          <button type="button" className="button" onClick={closeUpdateRunDialog}>
            Cancel
          </button>
          {!request.rebootOnly && (
            <button type="button" className="button" disabled={loading} onClick={() => void checkAgain()}>
              Check again
            </button>
          )}
          <button
            type="button"
            className={`button ${request.rebootOnly ? 'danger' : 'primary'}`}
            disabled={loading || starting || nothing || preview === null}
            title={nothing ? 'None of these hosts can run this; each one lists the reason.' : undefined}
            onClick={() => void start()}
          >
            {startLabel(request.rebootOnly, preview)}
          </button>
        </>
      }
    >
      {!request.rebootOnly ? (
        <div className="field-row">
          <fieldset className="field">
            <legend className="field-label">Install</legend>
            {(
              [
                ['all', 'All updates'],
                ['security', 'Security updates only'],
              ] as const
            ).map(([value, text]) => (
              <label key={value} className="check">
                <input type="radio" name="update-scope" checked={choices.scope === value} onChange={() => set({ scope: value })} />
                {text}
              </label>
            ))}
            {windows && (
              <span className="field-hint">
                Windows hosts: security means classified as Security Updates (the monthly cumulative update is). Driver, preview and feature updates are never installed; install those on the host.
              </span>
            )}
          </fieldset>
          <fieldset className="field">
            <legend className="field-label">Afterwards</legend>
            {(
              [
                ['ifRequired', 'Reboot if the host needs it'],
                ['never', 'Do not reboot'],
              ] as const
            ).map(([value, text]) => (
              <label key={value} className="check">
                <input type="radio" name="update-reboot" checked={choices.reboot === value} onChange={() => set({ reboot: value })} />
                {text}
              </label>
            ))}
          </fieldset>
        </div>
      ) : (
        <p>{`Each host reboots and must log in again${rolling ? ' (and pass its health check) before the next one starts' : ''}. Hosts that do not come back in time are reported.`}</p>
      )}
      {several && (
        <label className="check">
          <input type="checkbox" checked={rolling} onChange={(e) => set({ rolling: e.target.checked })} />
          One host at a time, stopping at the first failure
        </label>
      )}
      {previewError && <div className="alert" role="alert">{previewError}</div>}
      {startError && <div className="alert" role="alert">{startError}</div>}
      {preview === null && !previewError && <p className="muted">Asking the hosts' last checks…</p>}
      {preview && (
        <div className="update-preview" aria-busy={loading}>
          <p>
            {previewHeadline(preview)}
            {!request.rebootOnly && ' The list is from each host\'s last check.'}
          </p>
          {windows && !request.rebootOnly && (
            <p className="note">
              <span className="chip">Preview</span> Installing Windows updates from Qorvane is new: check the hosts afterwards.
            </p>
          )}
          <ul className="update-preview-hosts">
            {hosts.map((h) => (
              <PreviewHost key={h.hostId} host={h} packages={pending[h.hostId] ?? []} rebootOnly={request.rebootOnly} open={hosts.length === 1} />
            ))}
          </ul>
          <p className="field-hint">
            {foot}
            {windows && ' Windows hosts install through a one-time task under SYSTEM; a restart after updates can take 15–30 minutes.'}
          </p>
        </div>
      )}
    </Modal>
  );
}

export function UpdateRunDialogHost() {
  const request = useStore(updatesStore, (s) => s.dialog);
  if (!request) return null;
  return <RunDialog key={JSON.stringify(request)} request={request} />;
}
