// The "Update available" dialog over the main view: the found version with
// its release notes, installed now (after a warning when sessions are open,
// with the download's progress, then a restart) or when the program quits;
// a copy that cannot install itself points to the download page instead.

import { useState } from 'react';

import { errorMessage } from '../base/api/errors';
import { platform } from '../base/api/platform';
import { appUpdateStore, closeUpdateDialog, installUpdateOnQuit, type UpdateInfo } from '../base/app_update';
import { useStore } from '../base/store';
import { Modal } from '../base/ui/modal';
import { toast } from '../base/ui/toasts';
import { Markdown } from '../notes';
import { tabSessions, tabsStore } from '../terminal';
import { downloadPercent, downloadProgress, joinWrappedLines, releaseDate } from './app_update_rules';

type Phase =
  | { phase: 'ask' }
  | { phase: 'confirm' }
  | { phase: 'installing'; downloaded: number; total: number | null }
  | { phase: 'done' };

const INSTALL_NOW = 'Downloads, verifies and installs the update, then restarts Qorvane.';

function openSessionCount(): number {
  return tabsStore
    .getState()
    .tabs.filter((t) => !t.kind)
    .reduce((n, t) => n + tabSessions(t).length, 0);
}

function Facts({ info }: { info: UpdateInfo }) {
  return (
    <dl className="update-facts">
      <dt>New version</dt>
      <dd>{info.version}</dd>
      <dt>Current version</dt>
      <dd>{info.currentVersion}</dd>
      {info.date && (
        <>
          <dt>Released</dt>
          <dd>{releaseDate(info.date)}</dd>
        </>
      )}
    </dl>
  );
}

function DownloadPageFooter({ info }: { info: UpdateInfo }) {
  const open = async () => {
    try {
      await platform().openExternal(info.downloadPage!);
      closeUpdateDialog();
    } catch (error) {
      toast.error(`Could not open the download page: ${errorMessage(error)}`);
    }
  };
  return (
    <div className="toolbar end">
      <button type="button" className="button" title="Closes this dialog without updating." onClick={closeUpdateDialog}>
        Later
      </button>
      <button
        type="button"
        className="button primary"
        title="Opens the download page in your browser, so you can install the new version yourself."
        onClick={() => void open()}
      >
        Open download page
      </button>
    </div>
  );
}

function UpdateDialog({ info }: { info: UpdateInfo }) {
  const [state, setState] = useState<Phase>({ phase: 'ask' });
  const sessions = useStore(tabsStore, () => openSessionCount());
  const busy = state.phase === 'installing' || state.phase === 'done';

  const installNow = async () => {
    if (sessions > 0 && state.phase === 'ask') {
      setState({ phase: 'confirm' });
      return;
    }
    setState({ phase: 'installing', downloaded: 0, total: null });
    try {
      // On success the shell restarts the program.
      await platform().installUpdate((downloaded, total) => setState({ phase: 'installing', downloaded, total: total || null }));
      setState({ phase: 'done' });
    } catch (error) {
      toast.error(`The update could not be installed: ${errorMessage(error)}`);
      setState({ phase: 'ask' });
    }
  };

  const confirming = state.phase === 'confirm';
  const footer = busy ? undefined : info.downloadPage ? (
    <DownloadPageFooter info={info} />
  ) : (
    <div className="toolbar end">
      <button type="button" className="button" title="Closes this dialog without installing anything." onClick={closeUpdateDialog}>
        Later
      </button>
      <button
        type="button"
        className="button"
        title={`Installs version ${info.version} the next time you quit Qorvane, so you can keep working now.`}
        onClick={() => void installUpdateOnQuit()}
      >
        Install when I quit
      </button>
      <button
        type="button"
        className={`button ${confirming ? 'danger' : 'primary'}`}
        title={
          confirming
            ? 'Closes every open session, installs the update and restarts Qorvane.'
            : sessions > 0
              ? `${INSTALL_NOW} Open sessions will close; you are asked first.`
              : INSTALL_NOW
        }
        onClick={() => void installNow()}
      >
        Install now
      </button>
    </div>
  );

  const notes = info.notes.trim() ? joinWrappedLines(info.notes) : null;
  return (
    <Modal title={`Update available: version ${info.version}`} onClose={busy ? undefined : closeUpdateDialog} footer={footer} size="wide" className="update-dialog">
      <Facts info={info} />
      <h3>Release notes</h3>
      <div className="update-notes">{notes ? <Markdown text={notes} /> : <p className="muted">No release notes.</p>}</div>
      {info.downloadPage && (
        <div className="alert info" role="note">
          <p>This copy of Qorvane cannot install updates itself.</p>
          {info.manualReason && <p>{info.manualReason}</p>}
          <p>{`Download version ${info.version} from ${info.downloadPage}.`}</p>
        </div>
      )}
      {confirming && (
        <p role="alert" className="alert warning">
          {`${sessions} open session${sessions === 1 ? '' : 's'} will be closed. The app restarts to finish installing. Choose "Install when I quit" to keep working and update later.`}
        </p>
      )}
      {state.phase === 'installing' && (
        <div role="status" className="update-progress">
          <p>{downloadProgress(state.downloaded, state.total)}</p>
          <div className="update-bar">
            <div style={{ width: `${downloadPercent(state.downloaded, state.total) ?? 30}%` }} />
          </div>
        </div>
      )}
      {state.phase === 'done' && <p role="status">Update installed. Qorvane is restarting…</p>}
    </Modal>
  );
}

export function UpdateDialogHost() {
  const { info, open } = useStore(appUpdateStore, (s) => s);
  // A new dialog per version, so a phase never carries over to another one.
  return open && info ? <UpdateDialog key={info.version} info={info} /> : null;
}
