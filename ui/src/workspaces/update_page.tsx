// The settings page "Updates": what the start-up check found, a check on
// request, and the found release installed now (with its progress) or when
// the program closes; a release without a package for this system links to
// its download page.

import { useEffect, useState } from 'react';

import { errorMessage } from '../base/api/errors';
import { platform } from '../base/api/platform';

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
