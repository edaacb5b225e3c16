// The settings page "Updates": where the program updates from, when it
// checks, a check on request and the version kept for the quit; and the
// checks in the main window while it is unlocked. What a check finds opens
// the update dialog.

import { findBridge } from '../base/api/bridge';
import { env } from '../base/api/env';
import type { AppSettings } from '../base/api/types';
import { appUpdateStore, checkForAppUpdate } from '../base/app_update';
import { coreDataStore, saveSettings } from '../base/core_data';
import { useStore } from '../base/store';
import { Check } from '../base/ui/check';
import { NumberField } from '../base/ui/number_field';

const FIRST_CHECK_MS = 10_000;
const HOUR_MS = 3_600_000;

function checkTimes(settings: AppSettings | null): { enabled: boolean; hours: number } {
  const hours = settings?.updateCheckIntervalHours;
  return { enabled: settings?.updateCheckEnabled !== false, hours: typeof hours === 'number' ? Math.max(1, hours) : 6 };
}

// Checks for a new version 10 s after the main view opens (unless the
// start-up check already ran) and then every interval the settings give,
// while they ask for it; the timers start again when either setting
// changes. These checks never show an error.
export function startPeriodicUpdateChecks(): () => void {
  if (!env().capabilities.updater || !env().isMainWindow) return () => undefined;
  let timers: ReturnType<typeof setTimeout>[] = [];
  let shown = '';
  const check = () => checkForAppUpdate(false);
  const schedule = (settings: AppSettings | null) => {
    const { enabled, hours } = checkTimes(settings);
    const key = `${enabled}:${hours}`;
    if (key === shown) return;
    shown = key;
    for (const t of timers) clearTimeout(t);
    timers = [];
    if (!enabled) return;
    // The start-up check already looked in this page's life.
    if (!appUpdateStore.getState().startupRan) timers.push(setTimeout(() => void check(), FIRST_CHECK_MS));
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
  const checking = useStore(appUpdateStore, (s) => s.checking);
  const scheduled = useStore(appUpdateStore, (s) => s.scheduled);
  if (!env().capabilities.updater) {
    return (
      <section className="settings-page updates-page" aria-label="Updates">
        <h3>Updates</h3>
        {findBridge() ? (
          // The program updates itself only when it was built with the key
          // that checks update signatures; builds from the source have none.
          <>
            <p className="muted">In-app updates are off in this copy of Qorvane: it was built without the key that checks updates.</p>
            <p>To update Qorvane, install the newer version the same way you got this one: a newer package, or a build of the newer source.</p>
          </>
        ) : (
          <p className="muted">In-app updates are not available in the browser demo.</p>
        )}
      </section>
    );
  }
  return (
    <section className="settings-page updates-page" aria-label="Updates">
      <h3>Updates</h3>
      <p>Qorvane updates from Qorvane on the stable channel. Every update is signature-checked before it installs, and nothing installs without your approval.</p>
      <CheckSettings />
      <p>
        <button
          type="button"
          className="button"
          disabled={checking}
          aria-busy={checking}
          title="Ask Qorvane for a newer version now. You choose whether to install it."
          onClick={() => void checkForAppUpdate(true)}
        >
          {checking && <span className="term-spinner small" aria-hidden="true" />}
          Check now
        </button>
      </p>
      {scheduled && <p role="status">{`Version ${scheduled} installs when you quit.`}</p>}
      <h4>What update checks send</h4>
      <p className="muted">
        The app version, the system it runs on and a random install ID made on this computer, so we can count active copies and update use during the public
        beta. The ID is not linked to you, your hosts or how you use the app, and nothing else is sent.
      </p>
    </section>
  );
}
