// "Discover hosts": the addresses and ports to scan with the plan checked
// as the user types, the scan with its progress and a stop button, and the
// results to add into a group with their host keys trusted.

import { useEffect, useState } from 'react';

import { errorMessage } from '../base/api/errors';
import { coreDataStore } from '../base/core_data';
import { useStore } from '../base/store';
import { Modal } from '../base/ui/modal';
import { toast } from '../base/ui/toasts';
import { credentialKindLabel } from '../settings';
import { discoveryApi } from './api';
import { canAdd, canTrust, keyStatusText, planSummary, publicNote, resultKey, sortResults } from './discovery_rules';
import { closeDiscovery, discoveryStore, finishScan, startScan } from './discovery_store';
import type { DiscoveredHost, DiscoveryGroup, DiscoveryPlan } from './types';

// The interface asks for a plan once the user has stopped typing this long.
const CHECK_DELAY_MS = 250;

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

function ResultRow({ host, chosen, trust, onChoose, onTrust }: {
  host: DiscoveredHost;
  chosen: boolean;
  trust: boolean;
  onChoose(on: boolean): void;
  onTrust(on: boolean): void;
}) {
  const addable = canAdd(host);
  const label = `${host.address}:${host.port}`;
  return (
    <tr>
      <td>
        <input type="checkbox" aria-label={`Add ${label}`} disabled={!addable} checked={chosen && addable} onChange={(e) => onChoose(e.target.checked)} />
      </td>
      <td>
        <div>{label}</div>
        {host.dnsName && <div className="muted">{host.dnsName}</div>}
      </td>
      <td>
        <div>{host.banner ?? host.error ?? ''}</div>
        {host.savedHostIds.length > 0 && <div className="muted">Already saved</div>}
      </td>
      <td>
        <div className={host.keyStatus === 'changed' ? 'field-error' : undefined}>{keyStatusText(host)}</div>
        {host.fingerprint && <div className="muted">{`${host.keyType ?? ''} ${host.fingerprint}`}</div>}
      </td>
      <td>
        {canTrust(host) && addable && (
          <label className="check">
            <input type="checkbox" checked={trust} onChange={(e) => onTrust(e.target.checked)} />
            <span className="check-text">Trust key</span>
          </label>
        )}
      </td>
    </tr>
  );
}

export function DiscoveryDialog() {
  const state = useStore(discoveryStore, (s) => s);
  const groups = useStore(coreDataStore, (s) => s.tree.groups);
  const credentials = useStore(coreDataStore, (s) => s.credentials);
  const [targets, setTargets] = useState('');
  const [ports, setPorts] = useState('22');
  const [allowPublic, setAllowPublic] = useState(false);
  const [unchosen, setUnchosen] = useState<Set<string>>(new Set());
  const [untrusted, setUntrusted] = useState<Set<string>>(new Set());
  const [groupChoice, setGroupChoice] = useState<'here' | 'new' | 'none'>(state.groupId ? 'here' : 'new');
  const [newGroup, setNewGroup] = useState('Discovered');
  const [naming, setNaming] = useState<'dnsShortName' | 'address'>('dnsShortName');
  const [username, setUsername] = useState('');
  const [credentialId, setCredentialId] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const { plan, problem } = usePlan(targets, ports);
  const hereName = groups.find((g) => g.id === state.groupId)?.name;
  const note = plan ? publicNote(plan) : null;
  const results = sortResults(state.results);
  const chosen = results.filter((h) => canAdd(h) && !unchosen.has(resultKey(h)));

  async function scan() {
    if (!plan) return;
    const scanId = crypto.randomUUID();
    startScan(scanId, plan.probeCount);
    setUnchosen(new Set());
    setUntrusted(new Set());
    try {
      const done = await discoveryApi.discoverHosts({ scanId, targets, ports, allowPublic });
      finishScan(scanId, done.results, done.probed);
    } catch (error) {
      finishScan(scanId, discoveryStore.getState().results, discoveryStore.getState().probed);
      toast.error(`The scan failed: ${errorMessage(error)}`);
    }
  }

  async function add() {
    if (!state.scanId) return;
    const group: DiscoveryGroup =
      groupChoice === 'here' && state.groupId
        ? { kind: 'existing', groupId: state.groupId }
        : groupChoice === 'new'
          ? { kind: 'new', name: newGroup, parentId: state.groupId }
          : { kind: 'none' };
    setAdding(true);
    try {
      const added = await discoveryApi.addDiscoveredHosts({
        scanId: state.scanId,
        hosts: chosen.map((h) => ({ address: h.address, port: h.port, trustKey: canTrust(h) && !untrusted.has(resultKey(h)) })),
        group,
        naming,
        username: username.trim() || null,
        credentialId,
      });
      const hosts = `${added.hosts.length} ${added.hosts.length === 1 ? 'host' : 'hosts'}`;
      toast.success(`Added ${hosts}; trusted ${added.keysTrusted} host ${added.keysTrusted === 1 ? 'key' : 'keys'}.`);
      for (const sentence of added.skipped) toast.warning(sentence);
      closeDiscovery();
    } catch (error) {
      toast.error(`Could not add the hosts: ${errorMessage(error)}`);
    } finally {
      setAdding(false);
    }
  }

  const toggle = (set: Set<string>, key: string, on: boolean) => {
    const next = new Set(set);
    if (on) next.delete(key);
    else next.add(key);
    return next;
  };

  const footer = (
    <div className="toolbar end">
      <button type="button" className="button" onClick={closeDiscovery}>
        Close
      </button>
      {state.running ? (
        <button type="button" className="button" onClick={() => state.scanId && void discoveryApi.cancelDiscovery(state.scanId)}>
          Stop scan
        </button>
      ) : (
        <button type="button" className="button" disabled={!plan || (!!note && !allowPublic)} onClick={() => void scan()}>
          Scan
        </button>
      )}
      <button type="button" className="button primary" disabled={state.running || adding || chosen.length === 0} onClick={() => void add()}>
        {`Add ${chosen.length} ${chosen.length === 1 ? 'host' : 'hosts'}`}
      </button>
    </div>
  );

  return (
    <Modal title={hereName ? `Discover hosts in ${hereName}` : 'Discover hosts'} onClose={closeDiscovery} footer={footer} size="wide">
      <div className="field-row">
        <label className="field">
          <span className="field-label">Addresses</span>
          <input type="text" placeholder="10.0.70.0/24, 10.0.71.10-60" value={targets} onChange={(e) => setTargets(e.target.value)} />
          <span className="field-hint">Address blocks, ranges and single addresses; no host names.</span>
        </label>
        <label className="field">
          <span className="field-label">Ports</span>
          <input type="text" value={ports} onChange={(e) => setPorts(e.target.value)} />
        </label>
      </div>
      {problem && <div className="field-error" role="alert">{problem}</div>}
      {plan && <div className="muted">{planSummary(plan)}</div>}
      {note && (
        <label className="check alert warning">
          <input type="checkbox" checked={allowPublic} onChange={(e) => setAllowPublic(e.target.checked)} />
          <span className="check-text">{`Scan ${note}`}</span>
        </label>
      )}
      {(state.running || state.total > 0) && (
        <div className="muted" role="status">
          {state.running ? `Probed ${state.probed} of ${state.total}…` : `Probed ${state.probed} of ${state.total}.`}
        </div>
      )}
      {results.length > 0 && (
        <table className="table">
          <thead>
            <tr>
              <th />
              <th>Address</th>
              <th>Server</th>
              <th>Host key</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {results.map((host) => (
              <ResultRow
                key={resultKey(host)}
                host={host}
                chosen={!unchosen.has(resultKey(host))}
                trust={!untrusted.has(resultKey(host))}
                onChoose={(on) => setUnchosen(toggle(unchosen, resultKey(host), on))}
                onTrust={(on) => setUntrusted(toggle(untrusted, resultKey(host), on))}
              />
            ))}
          </tbody>
        </table>
      )}
      {results.length > 0 && !state.running && (
        <div className="field-row">
          <fieldset className="field">
            <legend className="field-label">Add to</legend>
            {state.groupId && (
              <label className="check">
                <input type="radio" name="discovery-group" checked={groupChoice === 'here'} onChange={() => setGroupChoice('here')} />
                <span className="check-text">{hereName ?? 'This group'}</span>
              </label>
            )}
            <label className="check">
              <input type="radio" name="discovery-group" checked={groupChoice === 'new'} onChange={() => setGroupChoice('new')} />
              <span className="check-text">A new group</span>
            </label>
            {groupChoice === 'new' && <input type="text" aria-label="New group name" value={newGroup} onChange={(e) => setNewGroup(e.target.value)} />}
            <label className="check">
              <input type="radio" name="discovery-group" checked={groupChoice === 'none'} onChange={() => setGroupChoice('none')} />
              <span className="check-text">The top of the tree</span>
            </label>
          </fieldset>
          <label className="field">
            <span className="field-label">Names</span>
            <select value={naming} onChange={(e) => setNaming(e.target.value as 'dnsShortName' | 'address')}>
              <option value="dnsShortName">Short DNS name where there is one</option>
              <option value="address">Address</option>
            </select>
          </label>
          <label className="field">
            <span className="field-label">Username (optional)</span>
            <input type="text" value={username} onChange={(e) => setUsername(e.target.value)} />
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
        </div>
      )}
    </Modal>
  );
}

export function DiscoveryDialogHost() {
  const open = useStore(discoveryStore, (s) => s.open);
  return open ? <DiscoveryDialog /> : null;
}
