// The vault status and the inventory loaded from the vault. Views never
// edit these lists themselves: a change goes to the engine, whose event
// makes the store load the list again.

import { api } from './api/client';
import { errorMessage, isApiError } from './api/errors';
import type { AppSettings, CredentialRecord, KnownHostRecord, Tree, VaultStatus } from './api/types';
import type { HighlightSet, TerminalProfile } from './api/types';
import { toast } from './ui/toasts';
import { createStore } from './store';

export interface CoreData {
  vault: VaultStatus | null;
  tree: Tree;
  credentials: CredentialRecord[];
  profiles: TerminalProfile[];
  knownHosts: KnownHostRecord[];
  highlightSets: HighlightSet[];
  settings: AppSettings | null;
}

export const coreDataStore = createStore<CoreData>({
  vault: null,
  tree: { groups: [], hosts: [] },
  credentials: [],
  profiles: [],
  knownHosts: [],
  highlightSets: [],
  settings: null,
});

// A background load that fails because the vault locked says nothing: the
// gate already covers the window.
export function reportLoadFailure(what: string, error: unknown): void {
  if (isApiError(error) && error.code === 'locked') return;
  toast.error(`Could not load ${what}: ${errorMessage(error)}`);
}

function refresher<K extends keyof CoreData>(key: K, what: string, load: () => Promise<CoreData[K]>) {
  return async (): Promise<void> => {
    try {
      const value = await load();
      coreDataStore.setState({ [key]: value } as unknown as Partial<CoreData>);
    } catch (error) {
      reportLoadFailure(what, error);
    }
  };
}

export const refreshTree = refresher('tree', 'hosts', api.listTree);
export const refreshCredentials = refresher('credentials', 'credentials', api.listCredentials);
export const refreshProfiles = refresher('profiles', 'profiles', api.listProfiles);
export const refreshSettings = refresher('settings', 'settings', api.getSettings);
export const refreshKnownHosts = refresher('knownHosts', 'known hosts', api.listKnownHosts);
export const refreshHighlightSets = refresher('highlightSets', 'highlighting rules', api.listHighlightSets);

export async function loadAll(): Promise<void> {
  await Promise.all([
    refreshTree(),
    refreshCredentials(),
    refreshProfiles(),
    refreshSettings(),
    refreshKnownHosts(),
    refreshHighlightSets(),
  ]);
}

export function clearCoreData(): void {
  coreDataStore.setState({ tree: { groups: [], hosts: [] }, credentials: [], knownHosts: [] });
}

export function setVault(vault: VaultStatus): void {
  coreDataStore.setState({ vault });
}

export function setSettings(settings: AppSettings | null): void {
  coreDataStore.setState({ settings });
}

// Saves a change to the settings: shown at once, sent whole, put back when
// the engine refuses it.
export async function saveSettings(change: Partial<AppSettings>): Promise<void> {
  const previous = coreDataStore.getState().settings;
  if (!previous) return;
  const merged = { ...previous, ...change } as AppSettings;
  setSettings(merged);
  try {
    setSettings(await api.updateSettings(merged));
  } catch (error) {
    setSettings(previous);
    toast.error(`Could not save settings: ${errorMessage(error)}`);
    throw error;
  }
}
