// What the forward views show and send, apart from the views themselves.

import type { ActiveForward, ForwardKind, PortForward } from './types';
import { NIL_ID } from './types';

export const KINDS: Array<{ kind: ForwardKind; label: string; flag: string; explanation: string }> = [
  { kind: 'local', label: 'Local', flag: '-L', explanation: 'Listen on this computer; the server connects on to the destination.' },
  {
    kind: 'remote',
    label: 'Remote',
    flag: '-R',
    explanation: 'The server listens; connections come back through this computer to the destination.',
  },
  {
    kind: 'dynamic',
    label: 'Dynamic (SOCKS)',
    flag: '-D',
    explanation: 'A SOCKS5 proxy on this computer; the server makes each onward connection.',
  },
];

export function kindInfo(kind: ForwardKind): { kind: ForwardKind; label: string; flag: string; explanation: string } {
  return KINDS.find((k) => k.kind === kind) ?? { kind, label: kind, flag: '', explanation: '' };
}

const STATE_LABELS: Record<string, string> = {
  starting: 'Starting',
  active: 'Active',
  reconnecting: 'Reconnecting',
  failed: 'Failed',
};

export function stateLabel(active: ActiveForward | undefined): string {
  return active ? (STATE_LABELS[active.state.state] ?? active.state.state) : 'Stopped';
}

// The connection colour of the state's dot.
export function stateTone(active: ActiveForward | undefined): string {
  if (!active) return 'idle';
  switch (active.state.state) {
    case 'starting':
      return 'connecting';
    case 'active':
      return 'connected';
    case 'reconnecting':
      return 'reconnecting';
    default:
      return 'failed';
  }
}

export function stateError(active: ActiveForward | undefined): string | undefined {
  const state = active?.state;
  return state && (state.state === 'reconnecting' || state.state === 'failed') ? state.error : undefined;
}

// Connections the forward could not relay (a destination that refuses, a
// SOCKS client that never finished its request): the forward itself stays
// active, so the count and the last reason stand beside its state.
export function relayFailureText(active: ActiveForward | undefined): string | undefined {
  const failed = active?.failedConnections ?? 0;
  if (failed === 0) return undefined;
  const count = `${failed} ${failed === 1 ? 'connection' : 'connections'} failed`;
  return active?.lastError ? `${count}, last: ${active.lastError}` : count;
}

// A port that cannot be listened on is this computer's trouble, not the
// connection's: its text goes without the connection-error prefix.
export function startErrorText(message: string): string {
  return message.replace(/^connection error: (?=could not listen on )/, '');
}

function hostPort(address: string, port: string | number): string {
  return address.includes(':') ? `[${address}]:${port}` : `${address}:${port}`;
}

export function savedDescription(f: PortForward): string {
  const listen = hostPort(f.bindAddress || '127.0.0.1', f.bindPort ? f.bindPort : 'auto');
  const destination = `${f.targetHost ?? '?'}:${f.targetPort ?? '?'}`;
  if (f.kind === 'local') return `${listen} → ${destination}`;
  if (f.kind === 'remote') return `server ${listen} → ${destination}`;
  return `SOCKS ${listen}`;
}

export function displayName(f: PortForward): string {
  const label = f.label?.trim();
  return label ? label : savedDescription(f);
}

export function activeName(active: ActiveForward, saved: PortForward | undefined): string {
  if (saved) return displayName(saved);
  return active.description || 'port forward';
}

const WILDCARDS = new Set(['0.0.0.0', '::', '*']);

// Where a running forward can be reached; none until its port is known.
export function activeAddress(active: ActiveForward, saved: PortForward | undefined, hostAddress: string | undefined): string | undefined {
  if (active.boundPort == null) return undefined;
  let address = saved?.bindAddress?.trim() || '127.0.0.1';
  if (WILDCARDS.has(address)) {
    if (active.kind === 'remote') address = hostAddress || 'localhost';
    else address = address === '::' ? '::1' : '127.0.0.1';
  }
  return hostPort(address, active.boundPort);
}

// Only this computer (or server) can reach a private address.
export function isPrivateBind(address: string): boolean {
  const a = address.trim().toLowerCase();
  return a === '' || a === 'localhost' || a === '::1' || a === '[::1]' || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(a);
}

export function exposureWarning(kind: ForwardKind, address: string, hostName: string): string | undefined {
  if (isPrivateBind(address)) return undefined;
  const shown = address.trim();
  const first =
    kind === 'remote'
      ? `Exposed to the network: anything that can reach ${hostName} on ${shown} can connect to this port and through it to the destination (if the server's GatewayPorts setting allows it).`
      : `Exposed to the network: other computers that can reach this computer on ${shown} can use this ${kind === 'dynamic' ? 'proxy' : 'tunnel'}.`;
  return `${first} Use 127.0.0.1 to keep it private.`;
}

// A port box: digits only after trimming; empty means not given.
export function readPort(text: string): number | null | 'invalid' {
  const t = text.trim();
  if (t === '') return null;
  if (!/^\d+$/.test(t)) return 'invalid';
  const n = Number(t);
  return n > 65535 ? 'invalid' : n;
}

export interface EditorFields {
  id: string | null;
  label: string;
  kind: ForwardKind;
  bindAddress: string;
  bindPort: string;
  targetHost: string;
  targetPort: string;
  autoStart: boolean;
  accountId: string | null;
}

export function editorDefaults(): EditorFields {
  return {
    id: null,
    label: '',
    kind: 'local',
    bindAddress: '127.0.0.1',
    bindPort: '',
    targetHost: 'localhost',
    targetPort: '',
    autoStart: false,
    accountId: null,
  };
}

export function editorFrom(f: PortForward): EditorFields {
  return {
    id: f.id,
    label: f.label ?? '',
    kind: f.kind,
    bindAddress: f.bindAddress,
    bindPort: f.bindPort ? String(f.bindPort) : '',
    targetHost: f.targetHost ?? '',
    targetPort: f.targetPort != null ? String(f.targetPort) : '',
    autoStart: f.autoStart,
    accountId: f.accountId,
  };
}

// The record to send, or the first problem with the form.
export function buildForward(fields: EditorFields, hostId: string): { forward: PortForward } | { error: string } {
  const bindPort = readPort(fields.bindPort);
  if (bindPort === 'invalid') return { error: 'The listen port must be a number from 0 to 65535 (0 picks a free port).' };
  const dynamic = fields.kind === 'dynamic';
  let targetPort: number | null = null;
  if (!dynamic) {
    const port = readPort(fields.targetPort);
    if (port === 'invalid' || port === 0) return { error: 'The destination port must be a number from 1 to 65535.' };
    targetPort = port;
  }
  const label = fields.label.trim();
  const targetHost = fields.targetHost.trim();
  return {
    forward: {
      id: fields.id ?? NIL_ID,
      hostId,
      label: label === '' ? null : label,
      kind: fields.kind,
      bindAddress: fields.bindAddress.trim(),
      bindPort: bindPort ?? 0,
      targetHost: dynamic || targetHost === '' ? null : targetHost,
      targetPort: dynamic ? null : targetPort,
      autoStart: fields.autoStart,
      accountId: fields.accountId,
    },
  };
}

// The sizes every view shows, in one unit system.
export { formatBytes } from '../base/bytes';

export function drawerSummary(active: ActiveForward[]): string {
  const reconnecting = active.filter((a) => a.state.state === 'reconnecting').length;
  const failed = active.filter((a) => a.state.state === 'failed').length;
  let text = `${active.length - reconnecting - failed} active`;
  if (reconnecting > 0) text += ` · ${reconnecting} reconnecting`;
  if (failed > 0) text += ` · ${failed} failed`;
  return text;
}

export function upperFirst(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}
