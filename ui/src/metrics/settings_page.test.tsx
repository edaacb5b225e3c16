// @vitest-environment jsdom

import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import type { AppSettings } from '../base/api/types';
import { FakeBridge, settle } from '../test/fake_bridge';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const bridge = new FakeBridge();
let root: Root;
let container: HTMLElement;
let page: typeof import('./settings_page');
let core: typeof import('../base/core_data');
let slots: typeof import('../base/main_view_slots');

// A record as an engine that predates the monitoring keys would send it.
const BASE: AppSettings = { autoLockMinutes: null, lockOnOsLock: false, keepSessionsOnLock: false, mutedNotices: [] };

const sent = bridge.answerApi((req) => {
  if (req.cmd === 'updateSettings') return { kind: 'settings', value: req.settings };
  if (req.cmd === 'getSettings') return { kind: 'settings', value: core.coreDataStore.getState().settings };
  throw { code: 'internal', message: `no ${req.cmd}` };
});

beforeAll(async () => {
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  page = await import('./settings_page');
  await import('../main_view_features');
  core = await import('../base/core_data');
  slots = await import('../base/main_view_slots');
}, 60_000);

beforeEach(() => {
  sent.splice(0);
  core.coreDataStore.setState({ settings: { ...BASE } });
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

const check = (label: string) =>
  [...container.querySelectorAll('label.check')].find((l) => l.querySelector('.check-text')?.firstChild?.textContent === label)!;
const box = (label: string) => check(label).querySelector('input') as HTMLInputElement;
const numberInput = (label: string) =>
  [...container.querySelectorAll('label.field')].find((l) => l.querySelector('.field-label')?.textContent === label)!.querySelector('input') as HTMLInputElement;

describe('Monitoring settings page', () => {
  it('stands in the Monitoring and activity section before the logs', () => {
    const pages = slots.listSettingsPages();
    const monitoring = pages.findIndex((p) => p.id === 'monitoring');
    expect(pages[monitoring]?.section).toBe('Monitoring and activity');
    expect(pages[monitoring + 1]?.order ?? 100).toBeGreaterThan(65);
  });

  it('shows the engine defaults for a record without the keys and saves a switched notification', async () => {
    await act(async () => root.render(<page.MonitoringPage />));
    await act(settle);
    expect(numberInput('Interval while shown (seconds)').value).toBe('10');
    expect(numberInput('Interval in the background (seconds)').value).toBe('60');
    expect(box('Desktop notifications').checked).toBe(true);
    expect(box('Show metrics in the status bar').checked).toBe(true);
    await act(async () => box('Desktop notifications').click());
    await act(settle);
    const updates = sent.filter((r) => r.cmd === 'updateSettings').map((r) => (r as unknown as { settings: AppSettings }).settings);
    expect(updates.at(-1)?.metricsNotifications).toBe(false);
  });

  it('orders the status bar metrics: ticking appends, moving swaps and keeps the focus on the moved button', async () => {
    core.coreDataStore.setState({ settings: { ...BASE, footerMetricsVisible: true, footerMetrics: ['status', 'cpu', 'disk'] } });
    await act(async () => root.render(<page.MonitoringPage />));
    await act(settle);
    const labels = () => [...container.querySelectorAll('.metric-picker li')].map((li) => li.querySelector('.check-text')?.firstChild?.textContent);
    expect(labels().slice(0, 4)).toEqual(['Status', 'CPU', 'Disk', 'Latency']);
    const button = (label: string) => container.querySelector(`[aria-label="${label}"]`) as HTMLButtonElement;
    expect(button('Move Status earlier').disabled).toBe(true);
    expect(button('Move Disk later').disabled).toBe(true);
    expect(button('Move Latency later').disabled).toBe(true);
    const press = async (label: string) => {
      button(label).focus();
      await act(async () => button(label).click());
      await act(settle);
    };
    await press('Move Disk earlier');
    expect(labels().slice(0, 3)).toEqual(['Status', 'Disk', 'CPU']);
    expect(document.activeElement).toBe(button('Move Disk earlier'));
    // At the top the button turns off: the focus goes to its neighbour.
    await press('Move Disk earlier');
    expect(labels().slice(0, 3)).toEqual(['Disk', 'Status', 'CPU']);
    expect(document.activeElement).toBe(button('Move Disk later'));
    await act(async () => box('Uptime').click());
    await act(settle);
    expect(core.coreDataStore.getState().settings?.footerMetrics).toEqual(['disk', 'status', 'cpu', 'uptime']);
  });

  it('turns the picker off while the status bar shows no metrics', async () => {
    core.coreDataStore.setState({ settings: { ...BASE, footerMetricsVisible: false, footerMetrics: ['status', 'cpu'] } });
    await act(async () => root.render(<page.MonitoringPage />));
    await act(settle);
    expect(box('CPU').disabled).toBe(true);
    expect((container.querySelector('[aria-label="Move CPU earlier"]') as HTMLButtonElement).disabled).toBe(true);
  });
});
