// The program's own updates, where the desktop shell can install them: what
// the latest check found, whether its dialog shows, the version kept for the
// quit and the download-page version the user closed. The vault gate reads
// it as well as the main view, so it lives below both.

import { env } from './api/env';
import { errorMessage } from './api/errors';
import { platform } from './api/platform';
import { createStore } from './store';
import { toast } from './ui/toasts';

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  notes: string;
  date?: string | null;
  downloadPage: string | null;
  manualReason: string | null;
}

interface StartupUpdateResult {
  ran: boolean;
  update: UpdateInfo | null;
  error: string | null;
}

export interface AppUpdateState {
  info: UpdateInfo | null;
  open: boolean;
  checking: boolean;
  // The version that installs when the program quits.
  scheduled: string | null;
  // The download-page version whose dialog the user closed.
  dismissed: string | null;
  startupRan: boolean;
}

// Kept for the page's life: locking does not forget a found version.
export const appUpdateStore = createStore<AppUpdateState>({ info: null, open: false, checking: false, scheduled: null, dismissed: null, startupRan: false });

const keptForQuit = (version: string) => `Version ${version} will be installed when you quit.`;

// A version found by a check. Found by itself it opens the dialog only when
// the user has not already put it off: kept for the quit, or a download page
// closed.
export function offerUpdate(info: UpdateInfo, asked: boolean): void {
  const { scheduled, dismissed } = appUpdateStore.getState();
  const open = asked || (info.version !== scheduled && info.version !== dismissed);
  appUpdateStore.setState(open ? { info, open: true } : { info });
  if (asked && info.version === scheduled) toast.info(keptForQuit(info.version));
}

// One check at a time; only a check the user asked for tells its outcome.
export async function checkForAppUpdate(asked: boolean): Promise<void> {
  if (appUpdateStore.getState().checking) return;
  appUpdateStore.setState({ checking: true });
  try {
    const found = (await platform().checkForUpdate()) as UpdateInfo | null;
    if (found) offerUpdate(found, asked);
    else if (asked) toast.info('Qorvane is up to date.');
  } catch (error) {
    console.warn('update check failed:', error);
    if (asked) toast.error(`Update check failed: ${errorMessage(error)}`);
  } finally {
    appUpdateStore.setState({ checking: false });
  }
}

let startupStarted = false;

// The shell's own check at start, once per page load in the main window; it
// runs before the vault opens, and what it finds waits for the main view.
export async function runStartupUpdateCheck(): Promise<void> {
  if (startupStarted || !env().capabilities.updater || !env().isMainWindow) return;
  startupStarted = true;
  try {
    const result = (await platform().startupUpdateCheck()) as StartupUpdateResult | null;
    if (!result) return;
    if (result.ran) appUpdateStore.setState({ startupRan: true });
    if (result.update) offerUpdate(result.update, false);
    if (result.error) console.warn('start-up update check failed:', result.error);
  } catch (error) {
    console.warn('start-up update check failed:', error);
  }
}

export function closeUpdateDialog(): void {
  const { info, dismissed } = appUpdateStore.getState();
  appUpdateStore.setState({ open: false, dismissed: info?.downloadPage ? info.version : dismissed });
}

// Errors stay with the caller, whose dialog stays open in its first phase.
export async function installUpdateOnQuit(): Promise<void> {
  const { info } = appUpdateStore.getState();
  if (!info) return;
  try {
    await platform().installUpdateOnQuit();
  } catch (error) {
    toast.error(`The update could not be prepared: ${errorMessage(error)}`);
    return;
  }
  appUpdateStore.setState({ scheduled: info.version, open: false });
  toast.info(keptForQuit(info.version));
}
