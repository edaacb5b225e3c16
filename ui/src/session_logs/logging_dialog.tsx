// The logging switch of one host or group: inherit, on or off.

import { useEffect, useRef, useState } from 'react';

import { errorMessage } from '../base/api/errors';
import { type SessionLoggingStatus, sessionLogsApi } from './api';
import type { NodeRef } from '../base/api/types';
import { Modal } from '../base/ui/modal';
import { toast } from '../base/ui/toasts';
import { coreDataStore } from '../base/core_data';
import { useStore } from '../base/store';
import { openSettings } from '../base/ui_store';
import { closeSessionLogging, type LoggingDialogRequest, workspacesStore } from './logging_store';
import { LOG_WARNING, SETTINGS_PAGE_ID } from './texts';

type Choice = 'inherit' | 'on' | 'off';

const ENABLED: Record<Choice, boolean | null> = { inherit: null, on: true, off: false };

function choiceOf(own: boolean | null): Choice {
  if (own === null) return 'inherit';
  return own ? 'on' : 'off';
}

// The hint beside "Inherit": the value the node would get and where from.
export function inheritHint(status: SessionLoggingStatus | null, groupName: (id: string) => string | undefined): string {
  if (!status) return '…';
  const from = status.inheritedFrom === null ? 'the default' : `from the group ${groupName(status.inheritedFrom) ?? ''}`;
  return `${status.inherited ? 'On' : 'Off'} (${from})`;
}

function explanation(node: NodeRef): string {
  return `When logging is on, every terminal session to ${node.kind === 'group' ? 'the hosts in this group' : 'this host'} writes what it shows to a text file with a time on each line. Sessions already open keep their state; use the tab menu to pause or resume one.`;
}

function SessionLoggingDialog({ request }: { request: LoggingDialogRequest }) {
  const { node, name } = request;
  const groups = useStore(coreDataStore, (s) => s.tree.groups);
  const [status, setStatus] = useState<SessionLoggingStatus | null>(null);
  const [choice, setChoice] = useState<Choice>('inherit');
  const [saving, setSaving] = useState(false);
  const busy = useRef(false);

  useEffect(() => {
    let live = true;
    sessionLogsApi.getSessionLogging(node).then(
      (s) => {
        if (!live) return;
        setStatus(s);
        setChoice(choiceOf(s.own));
      },
      (error: unknown) => {
        if (!live) return;
        toast.error(`Could not read the logging setting: ${errorMessage(error)}`);
        closeSessionLogging();
      },
    );
    return () => {
      live = false;
    };
  }, [node]);

  async function save() {
    if (!status || busy.current) return;
    busy.current = true;
    setSaving(true);
    try {
      await sessionLogsApi.setSessionLogging(node, ENABLED[choice]);
      toast.success(`Session logging for ${name} saved.`);
      closeSessionLogging();
    } catch (error) {
      toast.error(`Could not save: ${errorMessage(error)}`);
      busy.current = false;
      setSaving(false);
    }
  }

  function openLogSettings() {
    closeSessionLogging();
    openSettings(SETTINGS_PAGE_ID);
  }

  const groupName = (id: string) => groups.find((g) => g.id === id)?.name;
  const options: Array<[Choice, string, string | null]> = [
    ['inherit', 'Inherit', inheritHint(status, groupName)],
    ['on', 'On', null],
    ['off', 'Off', null],
  ];
  return (
    <Modal
      title={`Session logging: ${name}`}
      onClose={closeSessionLogging}
      footer={
        <>
          <button type="button" className="button" onClick={closeSessionLogging}>
            Cancel
          </button>
          <button
            type="button"
            className="button primary"
            // Marked rather than disabled: a disabled button drops the focus
            // to the page, and Escape would stop closing the dialog.
            aria-disabled={!status || saving}
            title="Saves the setting. New sessions follow it; sessions already open keep their state."
            onClick={() => void save()}
          >
            Save
          </button>
        </>
      }
    >
      <div className="section">
        <p>{explanation(node)}</p>
        <fieldset className="radio-cards" aria-label="Session logging">
          {options.map(([value, label, hint]) => (
            <label key={value} className={`radio-card${choice === value ? ' selected' : ''}${status ? '' : ' disabled'}`}>
              <input type="radio" name="session-logging" checked={choice === value} disabled={!status} onChange={() => setChoice(value)} />
              <span className="radio-card-title">{label}</span>
              {hint !== null && <span className="radio-card-text">{hint}</span>}
            </label>
          ))}
        </fieldset>
        <div className="alert warning">{LOG_WARNING}</div>
        <div>
          <button type="button" className="button small" onClick={openLogSettings}>
            Log folder, retention and format…
          </button>
        </div>
      </div>
    </Modal>
  );
}

export function SessionLoggingDialogHost() {
  const request = useStore(workspacesStore, (s) => s.loggingFor);
  // Keyed by the node so a dialog opened for another node starts afresh.
  return request ? <SessionLoggingDialog key={`${request.node.kind}:${request.node.id}`} request={request} /> : null;
}
