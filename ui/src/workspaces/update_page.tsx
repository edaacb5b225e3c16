// The settings page "Updates": what the start-up check found, a check on
// request, the found release installed now (with its progress) or when the
// program closes, a release without a package for this system linking to its
// download page, and when the program checks; and those checks in the main
// window while it is unlocked.

import { useEffect, useState } from 'react';

import { env } from '../base/api/env';
import { errorMessage } from '../base/api/errors';
import { platform } from '../base/api/platform';
import type { AppSettings } from '../base/api/types';
import { coreDataStore, saveSettings } from '../base/core_data';
import { useStore } from '../base/store';
import { Check } from '../base/ui/check';
import { NumberField } from '../base/ui/number_field';
import { toast } from '../base/ui/toasts';
import { openSettings } from '../base/ui_store';

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  notes: string;
  date: string | null;
  downloadPage: string | null;
  manualReason: string | null;
}

interface StartupUpdateResult {
  ran: boolean;
  update: UpdateInfo | null;
  error: string | null;
}

type Shown =
  | { state: 'idle' }
  | { state: 'checking' }
  | { state: 'current' }
  | { state: 'found'; update: UpdateInfo }
  | { state: 'installing'; downloaded: number; total: number | null }
  | { state: 'kept'; update: UpdateInfo }
  | { state: 'failed'; message: string };

function percent(downloaded: number, total: number | null): string {
  if (!total) return `${Math.round(downloaded / 1024)} KiB`;
  return `${Math.min(100, Math.round((downloaded / total) * 100))} %`;
}

const FIRST_CHECK_MS = 10_000;
const HOUR_MS = 3_600_000;

function checkTimes(settings: AppSettings | null): { enabled: boolean; hours: number } {
  const hours = settings?.updateCheckIntervalHours;
  return { enabled: settings?.updateCheckEnabled !== false, hours: typeof hours === 'number' ? Math.max(1, hours) : 6 };
}

// Checks for a new version 10 s after the main view opens and then every
// interval the settings give, while they ask for it; the timers start again
// when either setting changes. A version found is offered with the way to the
// Updates page; a failed check is only logged.
export function startPeriodicUpdateChecks(): () => void {
  if (!env().capabilities.updater || !env().isMainWindow) return () => undefined;
  let timers: ReturnType<typeof setTimeout>[] = [];
  let shown = '';
  const check = async () => {
    try {
      const found = (await platform().checkForUpdate()) as UpdateInfo | null;
      if (found) toast.info(`Qorvane ${found.version} is available.`, { label: 'Details', run: () => openSettings('updates') });
    } catch (error) {
      console.warn('update check failed:', error);
    }
  };
  const schedule = (settings: AppSettings | null) => {
    const { enabled, hours } = checkTimes(settings);
    const key = `${enabled}:${hours}`;
    if (key === shown) return;
    shown = key;
    for (const t of timers) clearTimeout(t);
    timers = [];
    if (!enabled) return;
    timers.push(setTimeout(() => void check(), FIRST_CHECK_MS));
    timers.push(setInterval(() => void check(), hours * HOUR_MS));
  };
  schedule(coreDataStore.getState().settings);
  const unsubscribe = coreDataStore.subscribe(() => schedule(coreDataStore.getState().settings));
  return () => {
    unsubscribe();
    for (const t of timers) clearTimeout(t);
  };
}

function CheckSettings() {
  const settings = useStore(coreDataStore, (s) => s.settings);
  if (!settings) return null;
  const save = (change: Partial<AppSettings>) => void saveSettings(change).catch(() => undefined);
  const { enabled, hours } = checkTimes(settings);
  return (
    <section className="section">
      <Check
        label="Check for updates when Qorvane starts"
        hint="Checks straight away, before you unlock."
        checked={settings.updateCheckOnStart !== false}
        onChange={(on) => save({ updateCheckOnStart: on })}
      />
      <Check
        label="Check for updates automatically"
        hint="Checks again in the background while Qorvane is open, at the interval below."
        checked={enabled}
        onChange={(on) => save({ updateCheckEnabled: on })}
      />
      <NumberField label="Check every (hours)" value={hours} min={1} max={720} onSave={(value) => save({ updateCheckIntervalHours: value })} />
    </section>
  );
}

export function UpdatesPage() {
  const [shown, setShown] = useState<Shown>({ state: 'idle' });

  useEffect(() => {
    let live = true;
    platform()
      .startupUpdateCheck()
      .then((result) => {
        const startup = result as StartupUpdateResult | null;
        if (!live || !startup?.ran) return;
        if (startup.update) setShown({ state: 'found', update: startup.update });
        else if (startup.error) setShown({ state: 'failed', message: startup.error });
        else setShown({ state: 'current' });
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);

  const check = async () => {
    setShown({ state: 'checking' });
    try {
      const found = (await platform().checkForUpdate()) as UpdateInfo | null;
      setShown(found ? { state: 'found', update: found } : { state: 'current' });
    } catch (error) {
      setShown({ state: 'failed', message: errorMessage(error) });
    }
  };
  const installNow = async () => {
    setShown({ state: 'installing', downloaded: 0, total: null });
    try {
      // On success the program starts again before this returns.
      await platform().installUpdate((downloaded, total) => setShown({ state: 'installing', downloaded, total }));
    } catch (error) {
      setShown({ state: 'failed', message: errorMessage(error) });
    }
  };
  const installOnQuit = async (update: UpdateInfo) => {
    try {
      await platform().installUpdateOnQuit();
      setShown({ state: 'kept', update });
    } catch (error) {
      setShown({ state: 'failed', message: errorMessage(error) });
    }
  };

  return (
    <section className="settings-page updates-page" aria-label="Updates">
      <h3>Updates</h3>
      {env().capabilities.updater ? <CheckSettings /> : <p className="muted">In-app updates are not available in this mode.</p>}
      {shown.state === 'current' && <p role="status">Qorvane is up to date.</p>}
      {shown.state === 'checking' && <p role="status">Checking for updates…</p>}
      {shown.state === 'failed' && (
        <p role="alert" className="error">
          {shown.message}
        </p>
      )}
      {shown.state === 'found' && (
        <div role="status">
          <p>
            Version {shown.update.version} is available (this is {shown.update.currentVersion}).
          </p>
          {shown.update.notes && <p className="muted">{shown.update.notes}</p>}
          {shown.update.downloadPage ? (
            <p>
              {shown.update.manualReason}{' '}
              <button type="button" className="link-button" onClick={() => void platform().openExternal(shown.update.downloadPage!)}>
                Open the download page
              </button>
            </p>
          ) : (
            <p>
              <button type="button" onClick={() => void installNow()}>
                Install now and restart
              </button>{' '}
              <button type="button" onClick={() => void installOnQuit(shown.update)}>
                Install when Qorvane closes
              </button>
            </p>
          )}
        </div>
      )}
      {shown.state === 'installing' && (
        <p role="status">Downloading the update… {percent(shown.downloaded, shown.total)}</p>
      )}
      {shown.state === 'kept' && <p role="status">Version {shown.update.version} will be installed when Qorvane closes.</p>}
      <p>
        <button type="button" disabled={shown.state === 'checking' || shown.state === 'installing'} onClick={() => void check()}>
          Check for updates
        </button>
      </p>
    </section>
  );
}
