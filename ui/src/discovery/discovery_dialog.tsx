// "Discover hosts": the addresses and ports to scan with the plan checked
// as the user types, the scan with its progress and a stop button, and the
// results to save as hosts, into a group, with their host keys trusted.

import { useEffect, useMemo, useState } from 'react';

import { errorMessage } from '../base/api/errors';
import { coreDataStore, refreshCredentials, refreshKnownHosts, refreshTree } from '../base/core_data';
import { useStore } from '../base/store';
import { confirmDialog } from '../base/ui/dialogs';
import { Modal } from '../base/ui/modal';
import { toast } from '../base/ui/toasts';
import { credentialKindLabel } from '../keys';
import { buildTreeIndex, groupPath } from '../tree';
import { discoveryApi } from './api';
import {
  addedText, canAdd, planLine, proposedGroupName, proposedName, publicNote, publicQuestion, resultKey, serverText, sortResults,
  statusCell, statusLine,
} from './discovery_rules';
import { clearScan, closeDiscovery, discoveryStore, failScan, finishScan, markStopping, startScan } from './discovery_store';
import type { DiscoveredHost, DiscoveryGroup, DiscoveryPlan } from './types';

// The interface asks for a plan once the user has stopped typing this long.
const CHECK_DELAY_MS = 250;
const NEW_GROUP = '\u0000new';
const TOP_LEVEL = '\u0000top';

function usePlan(targets: string, ports: string): { plan: DiscoveryPlan | null; problem: string | null } {
  const [state, setState] = useState<{ plan: DiscoveryPlan | null; problem: string | null }>({ plan: null, problem: null });
  useEffect(() => {
    if (!targets.trim()) {
      setState({ plan: null, problem: null });
      return undefined;
    }
    let current = true;
    const timer = setTimeout(() => {
      discoveryApi
        .checkDiscoveryTargets(targets, ports)
        .then((plan) => current && setState({ plan, problem: null }))
        .catch((error) => current && setState({ plan: null, problem: errorMessage(error) }));
    }, CHECK_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [targets, ports]);
  return state;
}

function tickTitle(host: DiscoveredHost): string {
  if (canAdd(host)) return 'Tick to save this server as a host.';
  return host.savedHostIds.length > 0 ? 'Already saved as a host.' : 'No SSH server answered here, so it cannot be added.';
}

function ResultRow({ host, name, savedNames, chosen, onChoose }: {
  host: DiscoveredHost;
  name: string;
  savedNames: string[];
  chosen: boolean;
  onChoose(on: boolean): void;
}) {
  const addable = canAdd(host);
  const address = host.port === 22 ? host.address : `${host.address}:${host.port}`;
  const status = statusCell(host, savedNames);
  return (
    <tr className={addable ? undefined : 'muted'}>
      <td>
        <input
          type="checkbox"
          aria-label={`Add ${host.address}:${host.port}`}
          title={tickTitle(host)}
          disabled={!addable}
          checked={chosen && addable}
          onChange={(e) => onChoose(e.target.checked)}
        />
      </td>
      <td className="mono">{address}</td>
      <td>
        <div>{addable ? name : savedNames.join(', ') || '—'}</div>
        {host.dnsName && <div className="muted">{host.dnsName}</div>}
      </td>
      <td>{serverText(host)}</td>
      <td>{host.fingerprint && <span className="mono">{`${host.keyType ?? ''} ${host.fingerprint}`}</span>}</td>
      <td className={host.keyStatus === 'changed' || host.error ? 'field-error' : undefined} title={status.title}>
        {status.text}
      </td>
    </tr>
  );
}

export function DiscoveryDialog() {
  const state = useStore(discoveryStore, (s) => s);
  const tree = useStore(coreDataStore, (s) => s.tree);
  const credentials = useStore(coreDataStore, (s) => s.credentials);
  const [targets, setTargets] = useState('');
  const [ports, setPorts] = useState('22');
  const [unchosen, setUnchosen] = useState<Set<string>>(new Set());
  const [trust, setTrust] = useState(true);
  const [group, setGroup] = useState<string>(state.groupId ?? NEW_GROUP);
  const [newGroup, setNewGroup] = useState<string | null>(null);
  const [naming, setNaming] = useState<'dnsShortName' | 'address'>('dnsShortName');
  const [username, setUsername] = useState('');
  const [credentialId, setCredentialId] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const { plan, problem } = usePlan(targets, ports);
  const index = useMemo(() => buildTreeIndex(tree), [tree]);
  const groupChoices = useMemo(
    () => tree.groups.map((g) => ({ id: g.id, path: groupPath(index, g.id) })).sort((a, b) => a.path.localeCompare(b.path)),
    [tree.groups, index],
  );
  const hostName = (id: string) => tree.hosts.find((h) => h.id === id)?.name ?? id;
  const note = plan ? publicNote(plan) : null;
  const results = sortResults(state.results);
  const addable = results.filter(canAdd);
  const chosen = addable.filter((h) => !unchosen.has(resultKey(h)));
  const namePool = chosen.length > 0 ? chosen : addable;
  const scanned = state.scanId !== null;
  const groupName = newGroup ?? proposedGroupName(targets);

  async function scan() {
    if (state.running) return;
    let checked: DiscoveryPlan;
    try {
      checked = await discoveryApi.checkDiscoveryTargets(targets, ports);
    } catch {
      return;
    }
    const allowPublic = checked.publicCount > 0;
    if (allowPublic && !(await confirmDialog({ title: 'Scan public addresses?', message: publicQuestion(checked), confirm: 'Scan anyway' }))) return;
    const scanId = crypto.randomUUID();
    startScan(scanId, checked.probeCount);
    setUnchosen(new Set());
    setFailure(null);
    try {
      const done = await discoveryApi.discoverHosts({ scanId, targets, ports, allowPublic });
      finishScan(scanId, done.results, done.probed, done.cancelled);
    } catch (error) {
      failScan(scanId, `The scan failed: ${errorMessage(error)}`);
    }
  }

  async function stop() {
    if (!state.scanId) return;
    markStopping(true);
    try {
      await discoveryApi.cancelDiscovery(state.scanId);
    } catch (error) {
      markStopping(false);
      toast.error(`Could not stop the scan: ${errorMessage(error)}`);
    }
  }

  function close() {
    if (state.running && state.scanId) void discoveryApi.cancelDiscovery(state.scanId).catch(() => undefined);
    closeDiscovery();
  }

  async function add() {
    if (!state.scanId) return;
    if (group === NEW_GROUP && !groupName.trim()) {
      setFailure('Enter a name for the new group.');
      return;
    }
    const target: DiscoveryGroup =
      group === NEW_GROUP ? { kind: 'new', name: groupName.trim(), parentId: null } : group === TOP_LEVEL ? { kind: 'none' } : { kind: 'existing', groupId: group };
    setAdding(true);
    setFailure(null);
    try {
      const added = await discoveryApi.addDiscoveredHosts({
        scanId: state.scanId,
        hosts: chosen.map((h) => ({ address: h.address, port: h.port, trustKey: trust })),
        group: target,
        naming,
        username: username.trim() || null,
        credentialId,
      });
      void refreshTree();
      void refreshKnownHosts();
      void refreshCredentials();
      const usedName = target.kind === 'new' ? target.name : target.kind === 'existing' ? groupPath(index, target.groupId) : null;
      toast.success(addedText(added.hosts.length, added.groupId ? usedName : null, added.keysTrusted));
      if (added.skipped.length > 0) toast.info(`Not added or not trusted: ${added.skipped.join('; ')}`);
      closeDiscovery();
    } catch (error) {
      setFailure(`Could not add the hosts: ${errorMessage(error)}`);
    } finally {
      setAdding(false);
    }
  }

  function choose(key: string, on: boolean) {
    const next = new Set(unchosen);
    if (on) next.delete(key);
    else next.add(key);
    setUnchosen(next);
  }

  const allTicked = addable.length > 0 && chosen.length === addable.length;
  const footer = (
    <div className="toolbar end">
      <button type="button" className="button" onClick={close}>
        {state.running ? 'Cancel' : 'Close'}
      </button>
      {scanned && (
        <button type="button" className="button primary" disabled={state.running || adding || chosen.length === 0} aria-busy={adding} onClick={() => void add()}>
          {chosen.length === 0 ? 'Add hosts' : `Add ${chosen.length} ${chosen.length === 1 ? 'host' : 'hosts'}`}
        </button>
      )}
    </div>
  );

  return (
    <Modal title="Discover hosts" onClose={close} footer={footer} size="wide" className="discovery-dialog">
      {!scanned && (
        <>
          <p>Finds SSH servers on your network. Each server is asked only for its version and host key, then the app disconnects. No login is tried.</p>
          <div className="field-row">
            <label className="field">
              <span className="field-label">Addresses</span>
              <input type="text" placeholder="192.168.1.0/24, 192.168.1.10-60" value={targets} onChange={(e) => setTargets(e.target.value)} />
              <span className="field-hint">Address blocks, ranges or single addresses, separated by commas.</span>
              {problem && <span className="field-error" role="alert">{problem}</span>}
            </label>
            <label className="field">
              <span className="field-label">Ports</span>
              <input type="text" value={ports} onChange={(e) => setPorts(e.target.value)} />
              <span className="field-hint">One port, a list or a range, up to 32. Usually 22.</span>
            </label>
          </div>
          {plan && <p className="muted discovery-plan">{planLine(plan)}</p>}
          {note && <div className="alert warning">{note}</div>}
          <div className="toolbar">
            <button type="button" className="button primary" disabled={!plan} onClick={() => void scan()}>
              Scan
            </button>
          </div>
        </>
      )}
      {scanned && (
        <>
          <div className="toolbar discovery-status">
            <span role="status">{statusLine(state)}</span>
            {state.running ? (
              <button type="button" className="button small" disabled={state.stopping} onClick={() => void stop()}>
                Stop
              </button>
            ) : (
              <button type="button" className="button small" onClick={clearScan}>
                New scan
              </button>
            )}
          </div>
          <progress max={Math.max(state.total, 1)} value={state.running || state.cancelled ? state.probed : Math.max(state.total, 1)} />
          {state.error && <div className="field-error" role="alert">{state.error}</div>}
          {results.length === 0 ? (
            <p className="muted">{state.running ? 'Nothing found yet.' : 'No SSH servers answered.'}</p>
          ) : (
            <table className="table discovery-results">
              <thead>
                <tr>
                  <th>
                    <input
                      type="checkbox"
                      aria-label="Tick every server that can be added"
                      disabled={addable.length === 0}
                      checked={allTicked}
                      onChange={(e) => setUnchosen(e.target.checked ? new Set() : new Set(addable.map(resultKey)))}
                    />
                  </th>
                  <th>Address</th>
                  <th>Name</th>
                  <th>Server</th>
                  <th>Host key</th>
                  <th>Status</th>
                </tr>
              </thead>
              <tbody>
                {results.map((host) => (
                  <ResultRow
                    key={resultKey(host)}
                    host={host}
                    name={proposedName(host, namePool, naming)}
                    savedNames={host.savedHostIds.map(hostName)}
                    chosen={!unchosen.has(resultKey(host))}
                    onChoose={(on) => choose(resultKey(host), on)}
                  />
                ))}
              </tbody>
            </table>
          )}
          {!state.running && addable.length > 0 && (
            <section className="discovery-save" aria-label="Save the ticked hosts">
              <h3>Save the ticked hosts</h3>
              <div className="field-row">
                <label className="field">
                  <span className="field-label">Group</span>
                  <select value={group} onChange={(e) => setGroup(e.target.value)}>
                    <option value={NEW_GROUP}>New group…</option>
                    <option value={TOP_LEVEL}>(top level)</option>
                    {groupChoices.map((g) => (
                      <option key={g.id} value={g.id}>{g.path}</option>
                    ))}
                  </select>
                </label>
                {group === NEW_GROUP && (
                  <label className="field">
                    <span className="field-label">New group name</span>
                    <input type="text" value={groupName} onChange={(e) => setNewGroup(e.target.value)} />
                    <span className="field-hint">The username and credential become the group's defaults.</span>
                  </label>
                )}
              </div>
              <div className="field-row">
                <label className="field">
                  <span className="field-label">Username</span>
                  <input type="text" placeholder="Asked when connecting" value={username} onChange={(e) => setUsername(e.target.value)} />
                </label>
                <label className="field">
                  <span className="field-label">Credential</span>
                  <select value={credentialId ?? ''} onChange={(e) => setCredentialId(e.target.value || null)}>
                    <option value="">(none: agent keys, then a password prompt)</option>
                    {credentials.map((c) => (
                      <option key={c.id} value={c.id}>{`${c.label} (${credentialKindLabel[c.kind] ?? c.kind})`}</option>
                    ))}
                  </select>
                </label>
                <label className="field">
                  <span className="field-label">Names</span>
                  <select value={naming} onChange={(e) => setNaming(e.target.value as 'dnsShortName' | 'address')}>
                    <option value="dnsShortName">Reverse DNS name, else the address</option>
                    <option value="address">Address</option>
                  </select>
                </label>
              </div>
              <label className="check">
                <input type="checkbox" checked={trust} onChange={(e) => setTrust(e.target.checked)} />
                <span className="check-text">Trust the host keys of the ticked hosts</span>
              </label>
              <p className="field-hint">Compare the fingerprints above with the servers first. Without this, the first connection to each host asks.</p>
            </section>
          )}
          {failure && <div className="field-error" role="alert">{failure}</div>}
        </>
      )}
    </Modal>
  );
}

export function DiscoveryDialogHost() {
  const open = useStore(discoveryStore, (s) => s.open);
  return open ? <DiscoveryDialog /> : null;
}
