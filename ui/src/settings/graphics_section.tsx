// The Linux graphics choice of the Terminal page: how the webview renders,
// saved for the next start, with what this run really uses.

import { useEffect, useState } from 'react';

import { env } from '../base/api/env';
import { errorMessage } from '../base/api/errors';
import { platform } from '../base/api/platform';
import { sessionsApi } from '../terminal';
import { confirmDialog } from '../base/ui/dialogs';
import { toast } from '../base/ui/toasts';

// What the modes do, in words; the variable each sets is named in brackets
// for those who look it up or set it themselves.
export const GRAPHICS_HINT =
  'Compatible turns off WebKit\'s DMA-BUF renderer (WEBKIT_DISABLE_DMABUF_RENDERER), which helps when the window stays blank or flickers with ' +
  'some graphics drivers. Safe also turns off GPU compositing (WEBKIT_DISABLE_COMPOSITING_MODE): slower, but it draws on any system. The choice ' +
  'is kept in display.json in the data folder and applies from the next start. A choice made when Qorvane is started ' +
  '(QOR_GRAPHICS set to default, compatible or safe) overrides it for that run.';

export type GraphicsModeName = 'default' | 'compatible' | 'safe';

export interface GraphicsInfo {
  supported: boolean;
  saved: GraphicsModeName;
  active: GraphicsModeName;
  envOverride: string | null;
  external: string[];
}

export const GRAPHICS_MODES: Array<[GraphicsModeName, string]> = [
  ['default', 'Standard'],
  ['compatible', 'Compatible (no DMA-BUF renderer)'],
  ['safe', 'Safe (no GPU compositing)'],
];

const modeLabel = (mode: GraphicsModeName): string => GRAPHICS_MODES.find(([m]) => m === mode)?.[1] ?? mode;

function isMode(value: unknown): value is GraphicsModeName {
  return value === 'default' || value === 'compatible' || value === 'safe';
}

// The shell's reply, or null when it is not one.
export function readGraphicsInfo(value: unknown): GraphicsInfo | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.supported !== 'boolean' || !isMode(v.saved) || !isMode(v.active)) return null;
  return {
    supported: v.supported,
    saved: v.saved,
    active: v.active,
    envOverride: typeof v.envOverride === 'string' ? v.envOverride : null,
    external: Array.isArray(v.external) ? v.external.filter((n): n is string => typeof n === 'string') : [],
  };
}

export function graphicsStatusText(info: GraphicsInfo, displayServer: string | undefined): string {
  let text = `This run uses ${modeLabel(info.active)}`;
  if (info.envOverride !== null) text += ` (set by QOR_GRAPHICS=${info.envOverride}, which overrides this setting)`;
  text += '.';
  if (info.external.length > 0) text += ` Set outside the app and left as they are: ${info.external.join(', ')}.`;
  if (displayServer === 'wayland') text += ' Window system: Wayland.';
  else if (displayServer === 'x11') text += ' Window system: X11.';
  return text;
}

// "{saved} takes effect after a restart." when a restart would change
// anything; null otherwise.
export function pendingGraphicsText(info: GraphicsInfo): string | null {
  if (info.envOverride !== null || info.saved === info.active) return null;
  return `${modeLabel(info.saved)} takes effect after a restart.`;
}

export function restartQuestion(openSessions: number): string {
  const lost =
    openSessions === 1 ? ' The open session is disconnected.' : openSessions > 1 ? ` The ${openSessions} open sessions are disconnected.` : '';
  return `The app quits and starts again.${lost}`;
}

async function restart(): Promise<void> {
  const open = await sessionsApi.listSessions().then(
    (list) => list.length,
    () => 0,
  );
  if (open > 0) {
    const ok = await confirmDialog({ title: 'Restart Qorvane?', message: restartQuestion(open), confirm: 'Restart' });
    if (!ok) return;
  }
  try {
    await platform().restartApp();
  } catch (e) {
    toast.error(`Could not restart: ${errorMessage(e)}`);
  }
}

export function GraphicsSection() {
  const [info, setInfo] = useState<GraphicsInfo | null>(null);
  useEffect(() => {
    let live = true;
    platform()
      .graphicsInfo()
      .then((reply) => {
        if (live) setInfo(readGraphicsInfo(reply));
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  if (env().os !== 'linux' || !info || !info.supported) return null;

  const choose = async (mode: GraphicsModeName) => {
    try {
      const next = readGraphicsInfo(await platform().setGraphicsMode(mode));
      if (next) setInfo(next);
    } catch (e) {
      toast.error(`Could not save the graphics mode: ${errorMessage(e)}`);
    }
  };
  const pending = pendingGraphicsText(info);
  return (
    <section className="section">
      <h4 className="section-title">Graphics</h4>
      <label className="field">
        <span className="field-label">Linux graphics compatibility</span>
        <select value={info.saved} onChange={(e) => isMode(e.target.value) && void choose(e.target.value)}>
          {GRAPHICS_MODES.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
        <span className="field-hint graphics-hint">{GRAPHICS_HINT}</span>
      </label>
      <p className="field-hint">{graphicsStatusText(info, env().displayServer)}</p>
      {pending && (
        <p className="field-hint">
          {pending}{' '}
          <button type="button" className="button small" onClick={() => void restart()}>
            Restart now
          </button>
        </p>
      )}
    </section>
  );
}
