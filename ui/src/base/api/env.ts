import type { PlatformInfo } from './types';

// The platform information of this page's window, set once at start before
// any view runs.
let info: PlatformInfo | undefined;

export function setEnv(value: PlatformInfo): void {
  info = value;
}

export function env(): PlatformInfo {
  if (!info) throw new Error('env() called before setEnv()');
  return info;
}
