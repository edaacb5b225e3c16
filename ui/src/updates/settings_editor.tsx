// The update settings of a group or host: every field inherits or sets its
// own value, each inherited value named with where it comes from. The
// same editor stands alone in a dialog and inside the host and group
// editors.

import { useEffect, useState } from 'react';

import { env } from '../base/api/env';
import { errorMessage } from '../base/api/errors';
import type { NodeRef } from '../base/api/types';
import { coreDataStore } from '../base/core_data';
import { useStore } from '../base/store';
import { Modal } from '../base/ui/modal';
import { toast } from '../base/ui/toasts';
import { updatesApi } from './api';
import type { EffectiveUpdateSettings, UpdateSettings, UpdateSettingsView, Weekday } from './types';
import {
  DAY_NAMES,
  DEFAULT_WINDOW,
  hhmm,
  inheritLabel,
  INTERVAL_CHOICES,
  intervalText,
  MODE_CHOICES,
  REBOOT_CHOICES,
  TIMEOUT_CHOICES,
  typedWindow,
  WEEKDAYS,
  windowText,
} from './update_rules';
import { openUpdateSettings, updatesStore } from './updates_store';

type WindowChoice = 'inherit' | 'none' | 'custom';
type HealthChoice = 'inherit' | 'none' | 'command';

interface Form {
  own: UpdateSettings;
  windowChoice: WindowChoice;
  days: Weekday[];
  from: string;
  to: string;
  healthChoice: HealthChoice;
  command: string;
}

function formFrom(view: UpdateSettingsView): Form {
  const { own, inherited } = view;
  const start = own.window ?? inherited.window ?? DEFAULT_WINDOW;
  const base = start.days.length > 0 ? start : DEFAULT_WINDOW;
  return {
    own,
    windowChoice: own.window === null ? 'inherit' : own.window.days.length === 0 ? 'none' : 'custom',
    days: base.days,
    from: hhmm(base.startMinute),
    to: hhmm(base.endMinute),
    healthChoice: own.healthCheck === null ? 'inherit' : own.healthCheck === '' ? 'none' : 'command',
    command: own.healthCheck ?? '',
  };
}

// The own set the form stands for, or the reason it cannot be saved.
export function settingsFromForm(form: Form, isHost: boolean): UpdateSettings | string {
  let window: UpdateSettings['window'] = null;
  if (form.windowChoice === 'none') window = { days: [], startMinute: 0, endMinute: 0 };
  else if (form.windowChoice === 'custom') {
    const typed = typedWindow(form.days, form.from, form.to);
    if (typeof typed === 'string') return typed;
    window = typed;
  }
  let healthCheck: string | null = null;
  if (form.healthChoice === 'none') healthCheck = '';
  else if (form.healthChoice === 'command') {
    if (form.command.trim() === '') return 'Enter a health check command, or choose None.';
    healthCheck = form.command;
  }
  return { ...form.own, window, healthCheck, rolling: isHost ? null : form.own.rolling };
}

function effectiveOf(form: Form, inherited: EffectiveUpdateSettings) {
  const own = form.own;
  const window =
    form.windowChoice === 'inherit' ? inherited.window : form.windowChoice === 'none' ? null : { days: form.days, startMinute: 0, endMinute: 0 };
  return { mode: own.mode ?? inherited.mode, reboot: own.reboot ?? inherited.reboot, window };
}

const rollingText = (rolling: boolean) => (rolling ? 'One host at a time' : 'All at once (4 at a time)');

function Editor({ node, view, setView, onSaved }: {
  node: NodeRef;
  view: UpdateSettingsView;
  setView(view: UpdateSettingsView): void;
  onSaved(): void;
}) {
  const groups = useStore(coreDataStore, (s) => s.tree.groups);
  const [form, setForm] = useState(() => formFrom(view));
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const isHost = node.kind === 'host';
  const inh = view.inherited;
  const groupName = (id: string) => groups.find((g) => g.id === id)?.name;
  const inherit = (value: string, key: keyof EffectiveUpdateSettings['from']) => inheritLabel(value, inh.from[key], groupName);
  const setOwn = (change: Partial<UpdateSettings>) => {
    setError(null);
    setForm((f) => ({ ...f, own: { ...f.own, ...change } }));
  };
  const set = (change: Partial<Form>) => {
    setError(null);
    setForm((f) => ({ ...f, ...change }));
  };
  const label = (choices: Array<[unknown, string]>, value: unknown) => choices.find(([v]) => v === value)?.[1] ?? String(value);
  const effective = effectiveOf(form, inh);

  async function save() {
    const settings = settingsFromForm(form, isHost);
    if (typeof settings === 'string') {
      setError(settings);
      return;
    }
    setSaving(true);
    try {
      const saved = await updatesApi.setUpdateSettings(node, settings);
      toast.success('Update settings saved.');
      setView(saved);
      setForm(formFrom(saved));
      onSaved();
    } catch (e) {
      toast.error(`Could not save the update settings: ${errorMessage(e)}`);
    } finally {
      setSaving(false);
    }
  }

  const select = <V extends string | number | boolean>(
    title: string,
    value: V | null,
    inheritText: string,
    choices: Array<[V, string]>,
    onChange: (v: V | null) => void,
  ) => (
    <label className="field">
      <span className="field-label">{title}</span>
      <select
        value={value === null ? '' : String(value)}
        onChange={(e) => onChange(e.target.value === '' ? null : (choices.find(([v]) => String(v) === e.target.value)?.[0] ?? null))}
      >
        <option value="">{inheritText}</option>
        {choices.map(([v, text]) => (
          <option key={String(v)} value={String(v)}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );

  const intervals: Array<[number, string]> =
    form.own.checkIntervalHours !== null && !INTERVAL_CHOICES.some(([h]) => h === form.own.checkIntervalHours)
      ? [...INTERVAL_CHOICES, [form.own.checkIntervalHours, intervalText(form.own.checkIntervalHours)]]
      : INTERVAL_CHOICES;

  return (
    <div className="update-settings" aria-label="Update settings">
      <p className="muted">
        {`${isHost ? "Settings left on Inherit come from the host's group, or the defaults." : 'Hosts in this group (and its subgroups) inherit these unless they set their own.'} Updates run through the host's admin account.`}
      </p>
      {error && (
        <div className="alert" role="alert">
          {error}
        </div>
      )}
      <div className="field-row">
        {select('When updates are found', form.own.mode, inherit(label(MODE_CHOICES, inh.mode), 'mode'), MODE_CHOICES, (mode) => setOwn({ mode }))}
        {select('Check', form.own.checkIntervalHours, inherit(intervalText(inh.checkIntervalHours), 'checkIntervalHours'), intervals, (checkIntervalHours) =>
          setOwn({ checkIntervalHours }),
        )}
      </div>
      <fieldset className="field">
        <legend className="field-label">Maintenance window</legend>
        <select aria-label="Maintenance window" value={form.windowChoice} onChange={(e) => set({ windowChoice: e.target.value as WindowChoice })}>
          <option value="inherit">{inherit(windowText(inh.window), 'window')}</option>
          <option value="none">No window</option>
          <option value="custom">Days and times</option>
        </select>
        {form.windowChoice === 'custom' && (
          <div className="update-window">
            <div className="toolbar" role="group" aria-label="Days">
              {WEEKDAYS.map((d) => (
                <button
                  key={d}
                  type="button"
                  className={`chip-toggle${form.days.includes(d) ? ' on' : ''}`}
                  aria-pressed={form.days.includes(d)}
                  onClick={() =>
                    setForm((f) => ({ ...f, days: f.days.includes(d) ? f.days.filter((x) => x !== d) : WEEKDAYS.filter((x) => x === d || f.days.includes(x)) }))
                  }
                >
                  {DAY_NAMES[d]}
                </button>
              ))}
            </div>
            <label>
              From <input type="text" className="input time" aria-label="From" value={form.from} onChange={(e) => set({ from: e.target.value })} />
            </label>
            <label>
              to <input type="text" className="input time" aria-label="to" value={form.to} onChange={(e) => set({ to: e.target.value })} />
            </label>
            <span className="field-hint">
              {env().os === 'linux'
                ? 'Local time of this computer; an end before the start runs past midnight.'
                : 'Local time of this PC; an end before the start runs past midnight.'}
            </span>
          </div>
        )}
      </fieldset>
      <div className="field-row">
        {select('When a host needs a reboot', form.own.reboot, inherit(label(REBOOT_CHOICES, inh.reboot), 'reboot'), REBOOT_CHOICES, (reboot) => setOwn({ reboot }))}
        {select(
          'Time to come back after a reboot',
          form.own.rebootTimeoutMins,
          inherit(`${inh.rebootTimeoutMins} minutes`, 'rebootTimeoutMins'),
          TIMEOUT_CHOICES.map((n): [number, string] => [n, `${n} minutes`]),
          (rebootTimeoutMins) => setOwn({ rebootTimeoutMins }),
        )}
      </div>
      <fieldset className="field">
        <legend className="field-label">Health check after updates</legend>
        <select
          aria-label="Health check after updates"
          value={form.healthChoice}
          // A chosen command with nothing typed yet keeps a blank as its mark.
          onChange={(e) => set({ healthChoice: e.target.value as HealthChoice, command: e.target.value === 'command' && form.command === '' ? ' ' : form.command })}
        >
          <option value="inherit">{inherit(inh.healthCheck ? inh.healthCheck : 'None', 'healthCheck')}</option>
          <option value="none">None</option>
          <option value="command">A command</option>
        </select>
        {form.healthChoice === 'command' && (
          <>
            <input
              type="text"
              className="input mono"
              aria-label="Health check command"
              placeholder="systemctl is-active --quiet nginx"
              value={form.command}
              onChange={(e) => set({ command: e.target.value })}
            />
            <span className="field-hint">Runs as the admin account without sudo, in PowerShell on Windows hosts; exit status 0 passes.</span>
          </>
        )}
      </fieldset>
      {!isHost &&
        select('Rolling group', form.own.rolling, inherit(rollingText(inh.rolling), 'rolling'), [
          [true, rollingText(true)],
          [false, rollingText(false)],
        ], (rolling) => setOwn({ rolling }))}
      {effective.mode !== 'off' && (effective.mode === 'security' || effective.mode === 'all' || effective.reboot === 'automatic') && (!effective.window || effective.window.days.length === 0) && (
        <p className="note">Automatic installs and reboots need a maintenance window; without one nothing installs on its own.</p>
      )}
      {effective.mode === 'off' && <p className="note">{`Updates are off: no checks and no status for ${isHost ? 'this host' : 'these hosts'}.`}</p>}
      <div className="toolbar end">
        <button type="button" className="button primary" disabled={saving} onClick={() => void save()}>
          Save update settings
        </button>
      </div>
    </div>
  );
}

// Loads the node's settings and edits them; `onSaved` after each save.
export function UpdateSettingsEditor({ node, onSaved = () => undefined }: { node: NodeRef; onSaved?(): void }) {
  const [view, setView] = useState<UpdateSettingsView | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    updatesApi.getUpdateSettings(node).then(
      (v) => live && setView(v),
      (e) => live && setError(`Could not load the update settings: ${errorMessage(e)}`),
    );
    return () => {
      live = false;
    };
  }, [node.kind, node.id]);
  if (error) return <div className="alert" role="alert">{error}</div>;
  if (!view) return <p className="muted">Loading…</p>;
  return <Editor node={node} view={view} setView={setView} onSaved={onSaved} />;
}

export function UpdateSettingsDialogHost() {
  const node = useStore(updatesStore, (s) => s.settingsFor);
  const tree = useStore(coreDataStore, (s) => s.tree);
  if (!node) return null;
  const name = (node.kind === 'host' ? tree.hosts : tree.groups).find((n) => n.id === node.id)?.name ?? '';
  const close = () => openUpdateSettings(null);
  return (
    <Modal title={`Update settings: ${name}`} onClose={close} size="wide">
      <UpdateSettingsEditor key={`${node.kind}:${node.id}`} node={node} onSaved={close} />
    </Modal>
  );
}
