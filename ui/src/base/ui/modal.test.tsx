// @vitest-environment jsdom
// The dialog layer's focus: after a nested dialog closes whose opener went
// away, or after the window gets the focus back from a native chooser, the
// focus is in the dialog beneath and Escape closes it.

import { act, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { Modal } from './modal';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let container: HTMLElement;
let closed: string[];
// The list coming back without the row, once the test says so.
let later: () => void = () => undefined;

function Outer({ onClose }: { onClose(): void }) {
  const [rows, setRows] = useState(['a', 'b']);
  const [asking, setAsking] = useState<string | null>(null);
  return (
    <Modal title="Edit host" onClose={onClose}>
      <input aria-label="Name" />
      {rows.map((r) => (
        <button key={r} type="button" onClick={() => setAsking(r)}>{`Delete ${r}`}</button>
      ))}
      {asking && (
        <Modal title="Delete?" layer="choice" onClose={() => setAsking(null)}>
          <button type="button" onClick={() => { setRows(rows.filter((r) => r !== asking)); setAsking(null); }}>Delete</button>
          {/* As the editors do: the dialog answers, then the list comes back without the row. */}
          <button type="button" onClick={() => { setAsking(null); const gone = asking; later = () => setRows((now) => now.filter((r) => r !== gone)); }}>Delete later</button>
        </Modal>
      )}
    </Modal>
  );
}

function App() {
  const [open, setOpen] = useState(true);
  return open ? <Outer onClose={() => { closed.push('outer'); setOpen(false); }} /> : null;
}

const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === text)!;
const outer = () => document.querySelector('[role=dialog]') as HTMLElement | null;
const escape = (target: EventTarget) => act(() => { target.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); });

beforeEach(() => {
  closed = [];
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  act(() => root.render(<App />));
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

describe('focus after a nested dialog', () => {
  it('goes back to the dialog beneath when the opener is gone, and Escape closes it', async () => {
    await act(async () => { button('Delete a').focus(); button('Delete a').click(); });
    expect(document.querySelectorAll('[role=dialog]')).toHaveLength(2);
    await act(async () => button('Delete').click());
    expect(document.querySelectorAll('[role=dialog]')).toHaveLength(1);
    expect(outer()!.contains(document.activeElement)).toBe(true);
    escape(document.activeElement!);
    expect(closed).toEqual(['outer']);
    expect(outer()).toBeNull();
  });

  it('stays in the dialog beneath, at the control in its place, when the opener goes after the nested dialog closed', async () => {
    await act(async () => { button('Delete a').focus(); button('Delete a').click(); });
    await act(async () => button('Delete later').click());
    expect(document.activeElement?.textContent).toBe('Delete a');
    await act(async () => later());
    expect(button('Delete a')).toBeUndefined();
    expect(document.activeElement?.textContent).toBe('Delete b');
  });

  it('returns to the opener when it is still there', async () => {
    await act(async () => { button('Delete b').focus(); button('Delete b').click(); });
    await escape(document.activeElement!);
    expect(document.activeElement?.textContent).toBe('Delete b');
    expect(closed).toEqual([]);
  });

  it('closes the dialog on Escape even when the focus fell to the page body', async () => {
    (document.activeElement as HTMLElement).blur();
    expect(document.activeElement).toBe(document.body);
    escape(document.body);
    expect(closed).toEqual(['outer']);
  });

  it('takes the focus back into the dialog when the window regains it', async () => {
    await act(async () => button('Delete b').focus());
    button('Delete b').blur();
    await act(async () => { window.dispatchEvent(new Event('focus')); await new Promise((r) => setTimeout(r, 5)); });
    expect(document.activeElement?.textContent).toBe('Delete b');
  });
});
