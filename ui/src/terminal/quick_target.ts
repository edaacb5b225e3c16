// "user@host[:port]" typed into the host search, as a session target.

export interface QuickTarget {
  kind: 'quick';
  username: string;
  address: string;
  port: number;
  credentialId: null;
}

function portOf(text: string): number | undefined {
  if (!/^\d+$/.test(text)) return undefined;
  const port = Number(text);
  return port >= 1 && port <= 65535 ? port : undefined;
}

export function parseQuickTarget(input: string): QuickTarget | undefined {
  const text = input.trim();
  const at = text.indexOf('@');
  if (at <= 0 || at === text.length - 1) return undefined;
  const username = text.slice(0, at);
  const hostPart = text.slice(at + 1);
  if (/\s/.test(username) || /\s/.test(hostPart)) return undefined;
  let address = hostPart;
  let portText = '22';
  if (hostPart.startsWith('[')) {
    const close = hostPart.indexOf(']');
    if (close < 0) return undefined;
    address = hostPart.slice(1, close);
    const rest = hostPart.slice(close + 1);
    if (rest.startsWith(':')) portText = rest.slice(1);
  } else {
    const colons = hostPart.split(':').length - 1;
    const colon = hostPart.indexOf(':');
    if (colons === 1 && colon > 0) {
      address = hostPart.slice(0, colon);
      portText = hostPart.slice(colon + 1);
    }
  }
  const port = portOf(portText);
  if (!address || port === undefined) return undefined;
  return { kind: 'quick', username, address, port, credentialId: null };
}

type QuickWhere = Pick<QuickTarget, 'username' | 'address' | 'port'>;

// "user@address": the title of a quick connection's tab.
export function quickTabTitle(q: QuickWhere): string {
  return `${q.username}@${q.address}`;
}

// "user@address", with ":port" when it is not 22.
export function quickTargetLabel(q: QuickWhere): string {
  return q.port === 22 ? quickTabTitle(q) : `${quickTabTitle(q)}:${q.port}`;
}
