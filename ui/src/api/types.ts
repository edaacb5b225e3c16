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

export interface KeystoreInfo {
  kind: 'windowsAccount' | 'secretService' | 'none';
  available: boolean;
  reason: string | null;
}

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
