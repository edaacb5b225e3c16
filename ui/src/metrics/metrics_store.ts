// The last hour of samples per host, the hosts' health, and the
// subscriptions through which views tell the engine which hosts to sample.

import { useEffect, useState } from 'react';

import { errorMessage } from '../base/api/errors';
import { createStore } from '../base/store';
import { toast } from '../base/ui/toasts';
import { metricsApi } from './api';
import type { HistoryPoint, HostHealth, HostMetrics, MetricsSample } from './types';

export const HOUR_MS = 3_600_000;

export interface MetricsState {
  hosts: Record<string, HostMetrics>;
  detailHostId: string | null;
}

export const metricsStore = createStore<MetricsState>({ hosts: {}, detailHostId: null });

export interface HealthState {
  hosts: Record<string, HostHealth>;
  // Host ids with a certificate check running; "*" is a check of every host.
  checking: string[];
}

export const healthStore = createStore<HealthState>({ hosts: {}, checking: [] });

// A reply of `getMetrics` replaces the whole entry of each host in it.
export function ingestMetrics(list: HostMetrics[]): void {
  if (list.length === 0) return;
  metricsStore.setState((s) => {
    const hosts = { ...s.hosts };
    for (const entry of list) hosts[entry.hostId] = entry;
    return { hosts };
  });
}

// The history after a new point: the points of the hour before it, then it.
// A point at the same time or later than the new one is stale and goes.
export function appendPoint(history: HistoryPoint[], point: HistoryPoint): HistoryPoint[] {
  const from = point.atMs - HOUR_MS;
  return [...history.filter((p) => p.atMs > from && p.atMs < point.atMs), point];
}

export function mergeSample(sample: MetricsSample, point: HistoryPoint): void {
  metricsStore.setState((s) => {
    const before = s.hosts[sample.hostId];
    const entry: HostMetrics = {
      hostId: sample.hostId,
      latest: sample,
      history: appendPoint(before?.history ?? [], point),
      intervalSecs: before?.intervalSecs ?? 0,
    };
    return { hosts: { ...s.hosts, [sample.hostId]: entry } };
  });
}

const isEmptyHealth = (h: HostHealth) => h.updates === null && h.certificates.length === 0;

// One host's entry; an entry with nothing to say is removed.
export function putHealth(health: HostHealth): void {
  healthStore.setState((s) => {
    const hosts = { ...s.hosts };
    if (isEmptyHealth(health)) delete hosts[health.hostId];
    else hosts[health.hostId] = health;
    return { hosts };
  });
}

export function replaceHealth(list: HostHealth[]): void {
  const hosts: Record<string, HostHealth> = {};
  for (const h of list) if (!isEmptyHealth(h)) hosts[h.hostId] = h;
  healthStore.setState({ hosts });
}

export async function loadMetricsAndHealth(): Promise<void> {
  // Views stay empty when these fail; the events fill them in later.
  await Promise.all([
    metricsApi.getMetrics(null).then(ingestMetrics, () => undefined),
    metricsApi.getHealth(null).then(replaceHealth, () => undefined),
  ]);
}

export function resetMetricsOnLock(): void {
  metricsStore.setState({ hosts: {}, detailHostId: null });
  healthStore.setState({ hosts: {}, checking: [] });
}

export function openMetricsWindow(hostId: string): void {
  metricsStore.setState({ detailHostId: hostId });
}

export function closeMetricsWindow(): void {
  metricsStore.setState({ detailHostId: null });
}

export async function fetchMetrics(hostIds: string[]): Promise<void> {
  if (hostIds.length === 0) return;
  try {
    ingestMetrics(await metricsApi.getMetrics(hostIds));
  } catch {
    // The next event or refresh fills the entry in.
  }
}

// "Refresh now": a sample at once, read back once the probe had time to run.
export const REFRESH_READ_MS = 1200;

export async function refreshHost(hostId: string): Promise<void> {
  try {
    await metricsApi.metricsRefresh(hostId);
  } catch (error) {
    toast.error(`Could not refresh: ${errorMessage(error)}`);
    return;
  }
  await new Promise((resolve) => setTimeout(resolve, REFRESH_READ_MS));
  await fetchMetrics([hostId]);
}

// A certificate check of one host or of all ("*"). A second press while one
// runs does nothing.
export async function checkCertificates(hostId: string | null): Promise<void> {
  const key = hostId ?? '*';
  if (healthStore.getState().checking.includes(key)) return;
  healthStore.setState((s) => ({ checking: [...s.checking, key] }));
  try {
    const reply = await metricsApi.checkCertificates(hostId);
    if (hostId === null) replaceHealth(reply);
    else if (reply.length === 0) {
      const before = healthStore.getState().hosts[hostId];
      putHealth({ hostId, updates: before?.updates ?? null, certificates: [] });
    } else for (const h of reply) putHealth(h);
  } catch (error) {
    toast.error(`Could not check certificates: ${errorMessage(error)}`);
  } finally {
    healthStore.setState((s) => ({ checking: s.checking.filter((k) => k !== key) }));
  }
}

export function isChecking(checking: string[], hostId: string): boolean {
  return checking.includes(hostId) || checking.includes('*');
}

// Subscriptions.

export const SUBSCRIBE_REREAD_MS = 1500;

export function subscriptionList(hostIds: string[]): string[] {
  return [...new Set(hostIds)].sort();
}

// The client's subscription follows its host list and foreground flag; the
// hosts are read at once where the store lacks them, and all of them again
// once the engine had time for a first sample. Going away ends it.
export function useMetricsSubscription(client: string, hostIds: string[], foreground: boolean): void {
  const key = subscriptionList(hostIds).join(',');
  useEffect(() => {
    const list = key === '' ? [] : key.split(',');
    void metricsApi.metricsSubscribe(client, list, foreground).catch(() => undefined);
    if (list.length === 0) return undefined;
    const held = metricsStore.getState().hosts;
    void fetchMetrics(list.filter((id) => !held[id]));
    const timer = setTimeout(() => void fetchMetrics(list), SUBSCRIBE_REREAD_MS);
    return () => clearTimeout(timer);
  }, [client, key, foreground]);
  useEffect(() => () => void metricsApi.metricsSubscribe(client, [], false).catch(() => undefined), [client]);
}

// Follows the document's visibility, for subscriptions whose hosts are
// sampled faster while shown.
export function useDocumentVisible(): boolean {
  const [visible, setVisible] = useState(() => typeof document === 'undefined' || document.visibilityState !== 'hidden');
  useEffect(() => {
    const update = () => setVisible(document.visibilityState !== 'hidden');
    document.addEventListener('visibilitychange', update);
    return () => document.removeEventListener('visibilitychange', update);
  }, []);
  return visible;
}
