// The demo's stand-in for the engine: the vault, the inventory, the
// settings, terminal sessions with their pretend shells, prompts and the
// activity history, all in memory. It answers the vault's methods and the
// shared client's lists itself; each feature adds the methods it sends
// through `handle`, from its own demo.ts. It answers with the engine's reply
// kinds, error codes and events; a page reload starts it afresh.

import type { ApiRequest, Attachment, CoreEvent, Reply, TerminalHandlers } from '../types';
import type { Transport } from '../transport';
import { DemoFiles } from './demo_files';
import { demoAccounts, demoActivity, demoCredentials, demoFingerprint, demoGroups, demoHosts, demoKnownHosts } from './demo_data';
import { PretendShell } from './pretend_shell';
import { BUILTIN_HIGHLIGHT_SETS, DEFAULT_PROFILE, DEFAULT_SETTINGS } from './seed_records';

export type Rec = Record<string, unknown>;
type Handler = (request: ApiRequest) => unknown;

// A feature's part of the demo: the methods it adds to the engine, with the
// records they keep.
export type DemoPart = (engine: DemoEngine) => void;

export const unit: Reply = { kind: 'unit' };
export const reply = (kind: string, value: unknown): Reply => ({ kind, value });

export const REPLAY_CAP = 524_288;
const MIN_PASSWORD = 8;
const AUTO_LOCK_CHECK_MS = 10_000;

export class DemoError {
  constructor(
    readonly code: string,
    readonly message: string,
  ) {}
}

export const fail = (code: string, message: string): never => {
  throw new DemoError(code, message);
};

export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

const copy = <T>(value: T): T => (value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T));

let counter = 0;
export function demoId(prefix: string): string {
  counter += 1;
  const rand = Math.floor(Math.random() * 0xffffff).toString(16).padStart(6, '0');
  return `${prefix}-${counter.toString(16)}${rand}`;
}

interface Pending {
  request: Rec;
  raisedAt: number;
  resolve(response: Rec | null): void;
}

interface DemoSession {
  info: Rec & { id: string; state: Rec; hostId: string | null };
  chunks: Uint8Array[];
  bytes: number;
  handlers: Set<TerminalHandlers>;
  shell: PretendShell | null;
  generation: number;
  bracketed: boolean;
  address: string;
  port: number;
}

const encoder = new TextEncoder();

export class DemoEngine implements Transport {
  readonly vault = { initialized: false, password: null as string | null, unlocked: false };
  groups: Rec[] = demoGroups();
  hosts: Rec[] = demoHosts();
  credentials: Rec[] = demoCredentials() as unknown as Rec[];
  accounts: Rec[] = demoAccounts();
  knownHosts: Rec[] = demoKnownHosts();
  profiles: Rec[] = [copy(DEFAULT_PROFILE) as Rec];
  highlightSets: Rec[] = [];
  settings: Rec = copy(DEFAULT_SETTINGS);
  activityLog: Rec[] = demoActivity(Date.now());
  nextActivityId = this.activityLog.length + 1;
  readonly files = new DemoFiles();
  readonly sessions = new Map<string, DemoSession>();
  readonly prompts = new Map<string, Pending>();
  readonly connected = new Set<string>();
  private readonly handlers = new Set<(event: CoreEvent) => void>();
  private readonly methods = new Map<string, Handler>();
  private lastActivity = Date.now();
  // What locking does for the other areas (stopping forwards).
  readonly onLock: Array<() => void> = [];

  constructor(private readonly search: string = typeof location === 'undefined' ? '' : location.search) {
    this.addCoreMethods();
    setInterval(() => this.checkAutoLock(), AUTO_LOCK_CHECK_MS);
  }

  // --- The transport ---------------------------------------------------------

  async call(request: ApiRequest): Promise<Reply> {
    await sleep(15);
    try {
      const method = this.methods.get(request.cmd);
      if (!method) throw new Error(`mock: unhandled command ${request.cmd}`);
      if (!request.cmd.startsWith('vault') && request.cmd !== 'activity') {
        this.requireUnlocked();
        this.lastActivity = Date.now();
      }
      return copy((await method(request)) as Reply);
    } catch (error) {
      if (error instanceof DemoError) throw { code: error.code, message: error.message };
      if (error instanceof Error) throw { code: 'internal', message: error.message };
      throw error;
    }
  }

  onEvent(handler: (event: CoreEvent) => void): () => void {
    this.handlers.add(handler);
    return () => this.handlers.delete(handler);
  }

  async attach(sessionId: string, handlers: TerminalHandlers): Promise<Attachment> {
    this.requireUnlocked();
    const s = this.sessions.get(sessionId);
    if (!s) fail('notFound', 'session not found');
    s!.handlers.add(handlers);
    setTimeout(() => handlers.onReset(this.replayOf(s!)), 0);
    return { detach: async () => void s!.handlers.delete(handlers) };
  }

  async input(sessionId: string, data: string): Promise<void> {
    const s = this.sessions.get(sessionId);
    if (!s) fail('notFound', 'session not found');
    if (s!.info.state.state === 'connected') s!.shell?.input(data);
  }

  // --- What the areas use ------------------------------------------------------

  handle(cmd: string, method: Handler): void {
    this.methods.set(cmd, method);
  }

  has(cmd: string): boolean {
    return this.methods.has(cmd);
  }

  emit(event: string, data?: unknown): void {
    const message: CoreEvent = data === undefined ? { event } : { event, data };
    setTimeout(() => {
      for (const handler of [...this.handlers]) handler(copy(message));
    }, 0);
  }

  requireUnlocked(): void {
    if (!this.vault.unlocked) fail('locked', 'the vault is locked');
  }

  query(name: string): string | null {
    return new URLSearchParams(this.search).get(name);
  }

  host(id: unknown): Rec {
    const h = this.hosts.find((x) => x.id === id);
    if (!h) fail('notFound', `not found: host ${String(id)}`);
    return h!;
  }

  group(id: unknown): Rec {
    const g = this.groups.find((x) => x.id === id);
    if (!g) fail('notFound', `not found: group ${String(id)}`);
    return g!;
  }

  // The ids of a group and of every group below it.
  groupAndBelow(id: unknown): Set<string> {
    const inside = new Set([String(this.group(id).id)]);
    for (let grew = true; grew; ) {
      grew = false;
      for (const g of this.groups) if (g.parentId && inside.has(String(g.parentId)) && !inside.has(String(g.id))) grew = inside.add(String(g.id)) !== null;
    }
    return inside;
  }

  record(kind: string, hostId: string | null, account: string | null, summary: string, detail: unknown = null): void {
    const host = hostId ? this.hosts.find((h) => h.id === hostId) : undefined;
    const entry = {
      id: this.nextActivityId++,
      at: Date.now(),
      kind,
      hostId,
      hostName: host ? (host.name as string) : null,
      account,
      summary,
      detail: detail === null ? null : JSON.stringify(detail),
    };
    this.activityLog.push(entry);
    this.emit('activityAdded', { entry });
  }

  // Raises a prompt and waits for its answer (null: cancelled).
  ask(kind: Rec, sessionId: string | null, origin: string | null = null): Promise<Rec | null> {
    const id = demoId('prompt');
    const request = { id, kind, sessionId, origin };
    return new Promise((resolve) => {
      this.prompts.set(id, { request, raisedAt: Date.now(), resolve });
      this.emit('prompt', request);
    });
  }

  // The value a host takes from its own overrides, else from its groups.
  inherited(host: Rec, key: 'username' | 'credentialId' | 'jumpHostId' | 'profileId'): unknown {
    const own = (host.overrides as Rec | undefined)?.[key];
    if (own !== null && own !== undefined) return own;
    for (let gid = host.groupId as string | null; gid; ) {
      const g = this.groups.find((x) => x.id === gid);
      if (!g) break;
      const v = (g.defaults as Rec)[key];
      if (v !== null && v !== undefined) return v;
      gid = g.parentId as string | null;
    }
    return null;
  }

  // The connection's handshake as the engine runs it: reachability, the
  // host key, then the login with whatever the credential lacks.
  async handshake(address: string, port: number, hostName: string, username: string, credentialId: string | null, sessionId: string | null, onAuth?: () => void): Promise<void> {
    const login = `${username}@${address}:${port}`;
    const again = this.connected.has(login);
    if (!again) await sleep(400);
    if (hostName.includes('offline')) fail('connection', `connection to ${address}:${port} timed out`);
    const pattern = port === 22 ? address : `[${address}]:${port}`;
    const fingerprint = demoFingerprint(address);
    const known = this.knownHosts.filter((k) => k.hostPattern === pattern);
    if (!known.some((k) => k.fingerprint === fingerprint)) {
      const changed = known.length > 0;
      const answer = await this.ask(
        changed
          ? { kind: 'hostKeyChanged', host: address, port, keyType: 'ssh-ed25519', fingerprint, knownFingerprints: known.map((k) => k.fingerprint) }
          : { kind: 'hostKeyUnknown', host: address, port, keyType: 'ssh-ed25519', fingerprint },
        sessionId,
      );
      if (!answer || answer.kind !== 'hostKey' || answer.accept !== true) fail('hostKeyRejected', 'the host key was not accepted');
      this.knownHosts = this.knownHosts.filter((k) => k.hostPattern !== pattern);
      this.knownHosts.push({ id: demoId('k'), hostPattern: pattern, keyType: 'ssh-ed25519', fingerprint, source: 'app', addedAt: Date.now() });
      this.emit('knownHostsChanged');
    }
    onAuth?.();
    if (!again) await sleep(300);
    const cred = credentialId ? this.credentials.find((c) => c.id === credentialId) : undefined;
    if (hostName.includes('2fa')) {
      const answer = await this.ask(
        { kind: 'keyboardInteractive', host: address, username, name: '', instruction: 'Two-step verification', prompts: [{ prompt: 'Password: ', echo: false }, { prompt: 'Verification code: ', echo: true }] },
        sessionId,
      );
      if (!answer || !Array.isArray(answer.responses)) fail('cancelled', 'authentication was cancelled');
      if ((answer!.responses as string[])[1] === '000000') fail('authFailed', 'verification code rejected');
    } else if (cred?.kind === 'keyFile' && !cred.hasPassphrase) {
      const answer = await this.ask({ kind: 'keyPassphrase', keyLabel: cred.label, host: address, username }, sessionId);
      if (!answer || typeof answer.value !== 'string') fail('cancelled', 'authentication was cancelled');
    } else if (!cred) {
      const answer = await this.ask({ kind: 'password', host: address, username }, sessionId);
      if (!answer || typeof answer.value !== 'string') fail('cancelled', 'authentication was cancelled');
      if (answer!.value === 'wrong') fail('authFailed', 'permission denied (password)');
    }
    this.connected.add(login);
  }

  // --- Sessions ---------------------------------------------------------------

  private replayOf(s: DemoSession): Uint8Array {
    const all = new Uint8Array(s.bytes);
    let at = 0;
    for (const c of s.chunks) {
      all.set(c, at);
      at += c.length;
    }
    return all;
  }

  write(s: DemoSession, text: string): void {
    const bytes = encoder.encode(text);
    s.chunks.push(bytes);
    s.bytes += bytes.length;
    while (s.chunks.length > 1 && s.bytes > REPLAY_CAP) s.bytes -= s.chunks.shift()!.length;
    for (const h of [...s.handlers]) h.onData(bytes);
  }

  private setState(s: DemoSession, state: Rec): void {
    s.info = { ...s.info, state };
    this.emit('sessionChanged', { session: s.info });
  }

  sessionTarget(target: Rec): { hostName: string; address: string; port: number; username: string; credentialId: string | null; hostId: string | null; title: string; accountId: string | null; accountLabel: string | null; admin: boolean } {
    if (target.kind === 'quick') {
      const address = String(target.address);
      return {
        hostName: address, address, port: Number(target.port) || 22, username: String(target.username), credentialId: (target.credentialId as string | null) ?? null,
        hostId: null, title: `${String(target.username)}@${address}`, accountId: null, accountLabel: null, admin: false,
      };
    }
    const host = this.host(target.hostId);
    const account = target.accountId ? this.accounts.find((a) => a.id === target.accountId) : undefined;
    return {
      hostName: String(host.name), address: String(host.address), port: Number(host.port), hostId: String(host.id), title: String(host.name),
      username: account ? String(account.username) : String(this.inherited(host, 'username') ?? 'root'),
      credentialId: account ? ((account.credentialId as string | null) ?? (this.inherited(host, 'credentialId') as string | null)) : (this.inherited(host, 'credentialId') as string | null),
      accountId: account ? String(account.id) : null, accountLabel: account ? String(account.label) : null, admin: account?.role === 'admin',
    };
  }

  openSession(target: Rec, cols: number, rows: number): Rec {
    const t = this.sessionTarget(target);
    const id = demoId('session');
    const s: DemoSession = {
      info: {
        id, target: copy(target), hostId: t.hostId, title: t.title, state: { state: 'connecting' }, cols, rows, profileId: null, cwd: null, cwdSource: null,
        cwdFollowable: false, accountId: t.accountId, accountLabel: t.accountLabel, username: t.username, admin: t.admin, logging: false, logPath: null,
      },
      chunks: [], bytes: 0, handlers: new Set(), shell: null, generation: 0, bracketed: false, address: t.address, port: t.port,
    };
    this.sessions.set(id, s);
    void this.connect(s);
    return s.info;
  }

  private async connect(s: DemoSession, reconnect = false): Promise<void> {
    const generation = ++s.generation;
    const t = this.sessionTarget(s.info.target as Rec);
    try {
      await this.handshake(t.address, t.port, t.hostName, t.username, t.credentialId, s.info.id, () => this.setState(s, { state: 'authenticating' }));
    } catch (error) {
      if (generation !== s.generation || !this.sessions.has(s.info.id)) return;
      const message = error instanceof DemoError ? error.message : String(error);
      this.write(s, `\r\n\x1b[31m${message}\x1b[0m\r\n`);
      this.setState(s, { state: 'failed', error: message });
      return;
    }
    if (generation !== s.generation || !this.sessions.has(s.info.id)) return;
    this.setState(s, { state: 'connected' });
    if (reconnect && s.shell) {
      s.shell.restart();
      return;
    }
    this.record('sessionOpened', t.hostId, t.username, `Connected to ${t.title} as ${t.username}`);
    s.shell = new PretendShell(
      {
        hostName: t.hostName,
        files: this.files,
        hostNames: () => this.hosts.map((h) => String(h.name)),
        write: (text) => this.write(s, text),
        exit: () => this.endSession(s, 'the remote shell exited', 0),
        drop: () => void this.dropAndReconnect(s),
        cwdChanged: (path) => {
          s.info = { ...s.info, cwd: path, cwdSource: 'osc7', cwdFollowable: true };
          this.emit('sessionChanged', { session: s.info });
        },
        setBracketedPaste: (on) => {
          s.bracketed = on;
          this.write(s, on ? '\x1b[?2004h' : '\x1b[?2004l');
        },
        sudoAsked: () => {
          if (this.settings.sudoAssist !== false && s.info.accountId) this.emit('sudoPrompt', { sessionId: s.info.id, offered: true });
        },
      },
      t.username,
      t.hostName.includes('pi'),
    );
    s.shell.start();
  }

  // The session's shell again over a new connection, as "Reconnect" asks.
  reconnect(s: DemoSession): void {
    s.shell = null;
    this.write(s, '\r\n');
    this.setState(s, { state: 'connecting' });
    void this.connect(s);
  }

  private async dropAndReconnect(s: DemoSession): Promise<void> {
    this.setState(s, { state: 'reconnecting', attempt: 1, retryInMs: 1000, reason: 'connection lost' });
    await sleep(1000);
    if (this.sessions.has(s.info.id)) await this.connect(s, true);
  }

  endSession(s: DemoSession, reason: string, exitStatus: number | null): void {
    s.generation += 1;
    this.setState(s, { state: 'closed', reason, exitStatus });
    this.record('sessionClosed', s.info.hostId, String(s.info.username), `Disconnected from ${String(s.info.title)}`);
  }

  closeSession(id: string): void {
    const s = this.sessions.get(id);
    if (!s) return;
    if (s.info.state.state === 'connected') this.record('sessionClosed', s.info.hostId, String(s.info.username), `Disconnected from ${String(s.info.title)}`);
    s.generation += 1;
    this.sessions.delete(id);
    this.emit('sessionRemoved', { id });
  }

  session(id: unknown): DemoSession {
    const s = this.sessions.get(String(id));
    if (!s) fail('notFound', `not found: session ${String(id)}`);
    return s!;
  }

  // --- Vault ------------------------------------------------------------------

  vaultStatus(): Rec {
    if (!this.vault.initialized) return { state: 'uninitialized' };
    if (!this.vault.unlocked) return { state: 'locked', passwordRequired: this.vault.password !== null };
    return { state: 'unlocked', passwordSet: this.vault.password !== null };
  }

  private vaultReply(): Reply {
    return { kind: 'vaultStatus', value: this.vaultStatus() };
  }

  private checkPassword(password: unknown): void {
    if (password !== null && (typeof password !== 'string' || [...password].length < MIN_PASSWORD)) {
      fail('invalidInput', `the app password must be at least ${MIN_PASSWORD} characters`);
    }
  }

  private unlocked(): Reply {
    this.vault.unlocked = true;
    this.lastActivity = Date.now();
    this.emit('vaultChanged', this.vaultStatus());
    return this.vaultReply();
  }

  lock(): void {
    if (!this.vault.unlocked) return;
    this.vault.unlocked = false;
    if (this.settings.keepSessionsOnLock !== true) for (const id of [...this.sessions.keys()]) this.closeSession(id);
    for (const stop of this.onLock) stop();
    for (const [id, p] of [...this.prompts]) {
      this.prompts.delete(id);
      p.resolve(null);
      this.emit('promptCancelled', { id });
    }
    for (const s of this.sessions.values()) s.handlers.clear();
    this.emit('vaultChanged', this.vaultStatus());
  }

  private checkAutoLock(): void {
    const minutes = this.settings.autoLockMinutes;
    if (this.vault.unlocked && typeof minutes === 'number' && minutes > 0 && Date.now() - this.lastActivity >= minutes * 60_000) this.lock();
  }

  private addCoreMethods(): void {
    const h = (cmd: string, method: Handler) => this.handle(cmd, method);

    h('vaultStatus', () => this.vaultReply());
    h('vaultInitialize', (r) => {
      if (this.vault.initialized) fail('invalidInput', 'the vault is already set up');
      this.checkPassword(r.password ?? null);
      this.vault.initialized = true;
      this.vault.password = (r.password as string | null) ?? null;
      return this.unlocked();
    });
    h('vaultUnlock', async (r) => {
      if (!this.vault.initialized) fail('invalidInput', 'the vault is not set up yet');
      if (this.vault.unlocked) return this.vaultReply();
      if (this.vault.password !== null && r.password !== this.vault.password) {
        await sleep(400);
        fail('wrongPassword', 'wrong password');
      }
      return this.unlocked();
    });
    h('vaultSetPassword', (r) => {
      this.requireUnlocked();
      if ((r.current ?? null) !== this.vault.password) fail('wrongPassword', 'the current password is wrong');
      this.checkPassword(r.new ?? null);
      this.vault.password = (r.new as string | null) ?? null;
      this.emit('vaultChanged', this.vaultStatus());
      return this.vaultReply();
    });
    h('vaultLock', () => {
      this.lock();
      return this.vaultReply();
    });
    h('vaultKeystore', () => ({
      kind: 'keystore',
      value:
        this.query('keyring') === 'off'
          ? { kind: 'secretService', available: false, reason: 'The demo was opened with keyring=off.' }
          : { kind: 'secretService', available: true, reason: null },
    }));
    h('activity', () => {
      if (this.vault.unlocked) this.lastActivity = Date.now();
      return unit;
    });

    // Inventory.
    h('listTree', () => ({ kind: 'tree', value: { groups: this.groups, hosts: this.hosts } }));
    h('listCredentials', () => ({ kind: 'credentials', value: this.credentials }));
    h('listAccounts', (r) => {
      const owner = r.owner as Rec | null;
      return { kind: 'accounts', value: owner ? this.accounts.filter((a) => (a.owner as Rec).kind === owner.kind && (a.owner as Rec).id === owner.id) : this.accounts };
    });
    // A host's own logins first, then its groups' from the nearest out; a
    // group's login whose username the host has already is hidden by it.
    h('listHostAccounts', (r) => {
      const host = this.hosts.find((x) => x.id === r.hostId);
      if (!host) fail('notFound', 'host not found');
      const owned = (kind: string, id: unknown) => this.accounts.filter((a) => (a.owner as Rec).kind === kind && (a.owner as Rec).id === id);
      const view = (a: Rec, fromGroup: string | null, overridesInherited: boolean) => ({
        id: a.id, label: a.label, username: a.username, credentialId: a.credentialId, role: a.role, fromGroup, overridesInherited, admin: a.role === 'admin',
      });
      const inheritedNames = new Set<unknown>();
      const fromGroups: Rec[] = [];
      for (let gid = host!.groupId as string | null; gid; ) {
        const g = this.groups.find((x) => x.id === gid);
        if (!g) break;
        for (const a of owned('group', gid)) {
          inheritedNames.add(a.username);
          fromGroups.push(view(a, gid, false));
        }
        gid = g.parentId as string | null;
      }
      const own = owned('host', host!.id);
      const ownNames = new Set(own.map((a) => a.username));
      return {
        kind: 'effectiveAccounts',
        value: [...own.map((a) => view(a, null, inheritedNames.has(a.username))), ...fromGroups.filter((a) => !ownNames.has(a.username))],
      };
    });
    h('listProfiles', () => ({ kind: 'profiles', value: this.profiles }));
    h('listKnownHosts', () => ({ kind: 'knownHosts', value: this.knownHosts }));
    h('getSettings', () => ({ kind: 'settings', value: this.settings }));
    h('updateSettings', (r) => {
      const next = r.settings as Rec;
      if (typeof next.updateCheckIntervalHours === 'number' && next.updateCheckIntervalHours < 1) fail('invalidInput', 'the update check interval must be at least one hour');
      this.settings = { ...this.settings, ...next };
      this.emit('settingsChanged', this.settings);
      return { kind: 'settings', value: this.settings };
    });
    h('listHighlightSets', () => ({ kind: 'highlightSets', value: [...BUILTIN_HIGHLIGHT_SETS, ...this.highlightSets] }));
  }
}
