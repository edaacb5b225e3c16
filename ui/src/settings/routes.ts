// Settings and the lists the settings pages show: the stored credentials
// and the trusted host keys.

import type { AppSettings } from '../base/api/types';
import { refreshCredentials, refreshKnownHosts, setSettings } from '../base/core_data';
import { type EventRoute, route } from '../events/router';

export interface SettingsEventTargets {
  setSettings?(settings: unknown): void;
  refreshCredentials?(): void;
  refreshKnownHosts?(): void;
}

const defaults: SettingsEventTargets = {
  setSettings: (settings) => setSettings(settings as AppSettings),
  refreshCredentials: () => void refreshCredentials(),
  refreshKnownHosts: () => void refreshKnownHosts(),
};

export function settingsRoutes(targets: SettingsEventTargets = defaults): Record<string, EventRoute> {
  return {
    settingsChanged: route('always', (d) => targets.setSettings?.(d)),
    credentialsChanged: route('unlocked', () => targets.refreshCredentials?.()),
    knownHostsChanged: route('unlocked', () => targets.refreshKnownHosts?.()),
  };
}
