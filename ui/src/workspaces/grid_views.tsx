// The window's own views: the "Size window to grid" dialog for a custom
// grid, and the "Window" settings page (resize snapping and the grid
// presets).

import { useState } from 'react';

import { env } from '../base/api/env';
import { errorMessage } from '../base/api/errors';
import { platform } from '../base/api/platform';
import { coreDataStore, saveSettings } from '../base/core_data';
import { useStore } from '../base/store';
import { Modal } from '../base/ui/modal';
import { toast } from '../base/ui/toasts';
import { activeTerminal, tabsStore } from '../terminal';
import { GRID_COLUMNS, GRID_PRESETS, GRID_ROWS, gridInRange, OUT_OF_RANGE } from './grid_rules';
import { gridDialogStore, openGridDialog, sizeWindowToGrid } from './grid_sizing';

const whole = (text: string) => (/^\d+$/.test(text.trim()) ? Number(text.trim()) : NaN);

function GridDialog({ from }: { from: { cols: number; rows: number } }) {
  const [cols, setCols] = useState(String(from.cols));
  const [rows, setRows] = useState(String(from.rows));
  const close = () => gridDialogStore.setState({ open: null });
  const fits = gridInRange(whole(cols), whole(rows));
  const resize = () => {
    close();
    void sizeWindowToGrid(whole(cols), whole(rows));
  };
  return (
    <Modal
      title="Size window to grid"
      onClose={close}
      footer={
        <div className="toolbar end">
          <button type="button" className="button primary" disabled={!fits} title={fits ? undefined : OUT_OF_RANGE.slice(0, -1)} onClick={resize}>
            Resize window
          </button>
          <button type="button" className="button" onClick={close}>
            Cancel
          </button>
        </div>
      }
    >
      <p>{`The window is resized so the active terminal shows exactly this many columns and rows (now ${from.cols}×${from.rows}).`}</p>
      <label className="field inline">
        <span className="field-label">Columns</span>
        <input className="input narrow" aria-label="Columns" inputMode="numeric" value={cols} onChange={(e) => setCols(e.target.value)} />
        <span className="field-hint">{`${GRID_COLUMNS.min} to ${GRID_COLUMNS.max}`}</span>
      </label>
      <label className="field inline">
        <span className="field-label">Rows</span>
        <input className="input narrow" aria-label="Rows" inputMode="numeric" value={rows} onChange={(e) => setRows(e.target.value)} />
        <span className="field-hint">{`${GRID_ROWS.min} to ${GRID_ROWS.max}`}</span>
      </label>
    </Modal>
  );
}

export function GridDialogHost() {
  const open = useStore(gridDialogStore, (s) => s.open);
  return open ? <GridDialog from={open} /> : null;
}

function SnappingPart() {
  const settings = useStore(coreDataStore, (s) => s.settings);
  if (!env().capabilities.resizeSnapping) {
    return (
      <p className="muted">
        {env().os === 'linux'
          ? 'Snapping to aspect ratios while resizing is a Windows feature; on Linux the window manager decides how windows resize.'
          : 'Resize snapping is not available here.'}
      </p>
    );
  }
  if (!settings) return null;
  const change = async (enabled: boolean) => {
    try {
      await saveSettings({ resizeSnapping: enabled });
      await platform().setSnapping(enabled);
    } catch (e) {
      toast.error(`Could not change snapping: ${errorMessage(e)}`);
    }
  };
  return (
    <label className="check">
      <input type="checkbox" checked={settings.resizeSnapping !== false} onChange={(e) => void change(e.target.checked)} />
      <span className="check-text">
        Snap to common aspect ratios while resizing
        <span className="field-hint">4:3, 16:10, 16:9 and 21:9. Hold Alt while dragging to bypass.</span>
      </span>
    </label>
  );
}

export function WindowPage() {
  const terminal = useStore(tabsStore, (s) => activeTerminal(s));
  const title = terminal ? undefined : 'Open a session to use these presets.';
  return (
    <>
      <h3>Window</h3>
      <section className="section">
        <SnappingPart />
      </section>
      <section className="section">
        <h4>Size to grid</h4>
        <p className="muted">
          Resize the window so the active terminal is exactly this many columns and rows. Also in the tab menu and the command palette
          (Ctrl+Shift+P).
        </p>
        <div className="toolbar">
          {GRID_PRESETS.map(([c, r]) => (
            <button key={`${c}x${r}`} type="button" className="button" disabled={!terminal} title={title} onClick={() => void sizeWindowToGrid(c, r)}>
              {`${c}×${r}`}
            </button>
          ))}
          <button type="button" className="button" disabled={!terminal} title={title} onClick={openGridDialog}>
            Custom…
          </button>
        </div>
      </section>
    </>
  );
}
