// Records that pass between the interface, the program and the engine.

// One engine request: `cmd` names the method, the method's fields follow.
export interface ApiRequest {
  cmd: string;
  [field: string]: unknown;
}

// The engine's answer to a request: `kind` names what `value` holds; a
// reply of kind "unit" has no value.
export interface Reply {
  kind: string;
  value?: unknown;
}

// What a failed request rejects with.
export interface ApiError {
  code: string;
  message: string;
}

// One engine event, as the program forwards it under "core://event".
export interface CoreEvent {
  event: string;
  data?: unknown;
}

export interface PlatformCapabilities {
  multiWindow: boolean;
  updater: boolean;
  resizeSnapping: boolean;
  localFiles: boolean;
  nativeDialogs: boolean;
  windowPositions: boolean;
}

// What the program tells a page about itself and the window it runs in.
export interface PlatformInfo {
  os: string;
  version: string;
  windowLabel: string;
  isMainWindow: boolean;
  displayServer?: string;
  capabilities: PlatformCapabilities;
}

// One window of the program, as the window list describes it.
export interface WindowInfo {
  label: string;
  x: number;
  y: number;
  width: number;
  height: number;
  scaleFactor: number;
  focused: boolean;
  title: string;
}

export type VaultStatus =
  | { state: 'uninitialized' }
  | { state: 'locked'; passwordRequired: boolean }
  | { state: 'unlocked'; passwordSet: boolean };

// The inventory as the tree loads it. The records carry more than the keys
// named here; the views that edit them read the rest.
export interface Group {
  id: string;
  parentId: string | null;
  name: string;
  sortOrder: number;
  [key: string]: unknown;
}

export interface Host {
  id: string;
  groupId: string | null;
  name: string;
  address: string;
  port: number;
  sortOrder: number;
  [key: string]: unknown;
}

export interface Tree {
  groups: Group[];
  hosts: Host[];
}

// Bytes of a terminal's output.
export type Bytes = Uint8Array;

// What a terminal view gives `attach`: the replayed screen, then new output.
export interface TerminalHandlers {
  onReset(bytes: Bytes): void;
  onData(bytes: Bytes): void;
}

export interface Attachment {
  // Stops the output; never fails.
  detach(): Promise<void>;
}

// Settings a group hands down and a host may set for itself.
export interface InheritableSettings {
  username: string | null;
  credentialId: string | null;
  jumpHostId: string | null;
  profileId: string | null;
}

export interface ServiceLink {
  label: string;
  url: string;
}

export interface NodeRef {
  kind: 'group' | 'host';
  id: string;
}

export type AccountRole = 'user' | 'admin';

export interface Account {
  id: string;
  owner: NodeRef;
  label: string;
  username: string;
  credentialId: string | null;
  role: AccountRole;
  sortOrder: number;
}

// A login of a host: its own accounts and those it takes from its groups.
export interface HostAccountView {
  id: string | null;
  label: string;
  username: string;
  credentialId: string | null;
  role: AccountRole;
  fromGroup: string | null;
  overridesInherited: boolean;
  admin: boolean;
}

export type CredentialKind = 'password' | 'privateKey' | 'keyFile' | 'agent';

export interface CredentialRecord {
  id: string;
  label: string;
  kind: CredentialKind;
  keySummary: string | null;
  keyPath: string | null;
  hasPassphrase: boolean;
  hasCertificate: boolean;
  agentFingerprint: string | null;
  usageCount: number;
  createdAt: number;
  publicKey: string | null;
  keyType: string | null;
  keyBits: number | null;
  generated: boolean;
}

export interface KnownHostRecord {
  id: string;
  hostPattern: string;
  keyType: string;
  fingerprint: string;
  source: string;
  addedAt: number;
}

// The application settings record; pages read and write the keys they
// show and carry the rest through unchanged.
export interface AppSettings {
  autoLockMinutes: number | null;
  lockOnOsLock: boolean;
  keepSessionsOnLock: boolean;
  mutedNotices: string[];
  [key: string]: unknown;
}

// Terminal profiles and highlight sets: loaded with the inventory at unlock.
export type CursorStyle = 'block' | 'bar' | 'underline';

export interface TerminalProfile {
  id: string;
  name: string;
  fontFamily: string;
  fontSize: number;
  lineHeight: number;
  foreground: string;
  background: string;
  cursorColor: string;
  selectionColor: string;
  palette: string[];
  cursorStyle: CursorStyle;
  cursorBlink: boolean;
  scrollback: number;
  isDefault: boolean;
  highlightSets: string[];
}

export interface HighlightStyle {
  foreground: string | null;
  background: string | null;
  bold: boolean;
  italic: boolean;
  underline: boolean;
}

export interface HighlightRule {
  id: string;
  pattern: string;
  ignoreCase: boolean;
  style: HighlightStyle;
  enabled: boolean;
}

export interface HighlightSet {
  id: string;
  name: string;
  builtin: boolean;
  rules: HighlightRule[];
}
