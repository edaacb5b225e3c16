// @vitest-environment jsdom
// The name dialogs of dashboards: the proposed name is selected as the box
// takes the focus, so what the user types replaces it.

import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, expect, it } from 'vitest';

import { FakeBridge } from '../test/fake_bridge';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const bridge = new FakeBridge();
let root: Root;
let container: HTMLElement;
let dialogs: typeof import('./dashboard_dialogs');
let store: typeof import('./dashboards_store');

beforeAll(async () => {
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  dialogs = await import('./dashboard_dialogs');
  store = await import('./dashboards_store');
}, 60_000);

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  act(() => dialogs.closeDashboardDialogs());
});

it('selects the proposed name of a new dashboard when it takes the focus', () => {
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  act(() => store.dashboardsStore.setState({ list: [], nameDialog: { mode: 'new', targets: [] } }));
  act(() => root.render(<dialogs.DashboardDialogsHost />));
  const input = document.querySelector<HTMLInputElement>('.modal input[type=text]')!;
  act(() => {
    input.blur();
    input.focus();
  });
  expect(input.value).toBe('Dashboard 1');
  expect([input.selectionStart, input.selectionEnd]).toEqual([0, 'Dashboard 1'.length]);
});
