// A host's metrics window: live figures, the last hour as sparklines, and
// the health cards (failed services, updates, certificates).

import { useEffect, useState } from 'react';

import { env } from '../base/api/env';
import { coreDataStore } from '../base/core_data';
import { useStore } from '../base/store';
import { Modal } from '../base/ui/modal';
import { openSftp } from '../files';
import { openHostTerminal } from '../terminal';
import { Gauge, LevelDot, Sparkline, type SeriesPoint } from './charts';
import { thresholdsForHost } from './dashboard_layout';
import { dashboardsStore } from './dashboards_store';
import { failedServicesNote, failedServicesValue, moreUnits, updatesValue } from './health_texts';
import {
  diskPercent,
  formatAgo,
  formatBytes,
  formatLatency,
  formatLoad,
  formatPercent,
  formatRate,
  formatUptime,
  levelAbove,
  levelBelow,
  memPercent,
  overallLevel,
  swapPercent,
} from './levels';
import {
  checkCertificates,
  closeMetricsWindow,
  healthStore,
  isChecking,
  metricsStore,
  refreshHost,
  useMetricsSubscription,
} from './metrics_store';
import type { CertificateStatus, HistoryPoint, HostHealth, HostMetrics, Thresholds } from './types';

const AGO_TICK_MS = 5000;

function useNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), AGO_TICK_MS);
    return () => clearInterval(timer);
  }, []);
  return now;
}

const series = (history: HistoryPoint[], pick: (p: HistoryPoint) => number | null): SeriesPoint[] =>
  history.map((p) => ({ atMs: p.atMs, value: pick(p) }));

function Card({ title, children, wide }: { title: string; children: React.ReactNode; wide?: boolean }) {
  return (
    <section className={`metric-card${wide ? ' wide' : ''}`} aria-label={title}>
      <h4>{title}</h4>
      {children}
    </section>
  );
}

function StatusLine({ entry, address, now }: { entry: HostMetrics | undefined; address: string; now: number }) {
  const s = entry?.latest ?? null;
  const status = s?.status ?? 'unknown';
  const words = { up: 'Up', down: 'Down', unknown: 'Unknown' } as const;
  const parts: string[] = [];
  if (s?.status === 'up') parts.push(formatLatency(s.latencyMs));
  if (s?.os) parts.push(s.osVersion ? `${s.os} ${s.osVersion}` : s.os);
  if (s?.uptimeSecs !== null && s?.uptimeSecs !== undefined) parts.push(`up ${formatUptime(s.uptimeSecs)}`);
  parts.push(address);
  const sampled = s ? `Sampled ${formatAgo(s.atMs, now)}` : 'Waiting for the first sample';
  const every = entry && entry.intervalSecs > 0 ? `, every ${entry.intervalSecs} s` : '';
  return (
    <p className="metrics-status">
      <strong>{words[status]}</strong> · {parts.join(' · ')} · {sampled}
      {every}
    </p>
  );
}

function DownOrLevel({ entry, health, thresholds, now }: { entry: HostMetrics | undefined; health: HostHealth | undefined; thresholds: Thresholds; now: number }) {
  const s = entry?.latest ?? null;
  if (s?.status === 'down') {
    const lastUp = [...(entry?.history ?? [])].reverse().find((p) => p.up);
    return <p className="metrics-alert critical">{`Not responding. ${lastUp ? `Last up ${formatAgo(lastUp.atMs, now)}.` : 'Not seen up in the last hour.'}`}</p>;
  }
  if (s?.status !== 'up') return null;
  const { level, reasons } = overallLevel(s, health, thresholds);
  if (level === 'ok') return null;
  return <p className={`metrics-alert ${level}`}>{`${level === 'critical' ? 'Critical' : 'Warning'}: ${reasons.join(', ')}`}</p>;
}

function ServicesCard({ entry }: { entry: HostMetrics | undefined }) {
  const f = entry?.latest?.failedServices;
  const note = failedServicesNote(f);
  const more = f ? moreUnits(f) : 0;
  return (
    <Card title="Failed services">
      <div className="metric-value">{failedServicesValue(f)}</div>
      {f && f.count > 0 && (
        <ul className="unit-list">
          {f.units.map((u) => (
            <li key={u}>{u}</li>
          ))}
          {more > 0 && <li>{`and ${more} more`}</li>}
        </ul>
      )}
      {note && <p className="muted">{note}</p>}
      {f?.manager === 'windows' && (
        <p className="muted">
          Windows: automatic services that are stopped with an error exit code. Not counted: delayed services that have not started yet,
          trigger-start services, clean stops, and a few services that stop themselves by design (such as MapsBroker). Reading services over SSH
          needs an administrator account.
        </p>
      )}
    </Card>
  );
}

function UpdatesCard({ health, now }: { health: HostHealth | undefined; now: number }) {
  const u = health?.updates;
  return (
    <Card title="Updates">
      <div className="metric-value">{updatesValue(health)}</div>
      {!u ? (
        <p className="muted">Not checked yet. Host updates fill this in.</p>
      ) : (
        <p className="muted">
          {u.rebootRequired ? 'Reboot required' : 'No reboot needed'}. {u.security === null ? 'This package manager does not mark security updates. ' : ''}
          {`Checked ${formatAgo(u.checkedAtMs, now)}`}
          {u.error !== null && <span className="field-error">{` Last check failed: ${u.error}`}</span>}
        </p>
      )}
    </Card>
  );
}

const dateFormat = new Intl.DateTimeFormat(undefined, { year: 'numeric', month: 'short', day: 'numeric' });

function CertRow({ c, t, now }: { c: CertificateStatus; t: Thresholds; now: number }) {
  const days = c.daysLeft;
  const level = levelBelow(days, t.certWarnDays, t.certCritDays);
  return (
    <tr>
      <td>
        <div>{c.label}</div>
        <div className="muted">{c.url}</div>
      </td>
      {c.error !== null ? (
        <td colSpan={4} className="field-error">
          {c.error}
        </td>
      ) : (
        <>
          <td>{c.notAfterMs === null ? '–' : dateFormat.format(new Date(c.notAfterMs))}</td>
          <td className={`level-text ${level}`}>{days === null ? '–' : days < 0 ? `expired (${-days} d ago)` : String(days)}</td>
          <td>{c.trusted ? 'Yes' : `No: ${c.trustError ?? ''}`}</td>
          <td>{c.issuer ?? '–'}</td>
        </>
      )}
      <td>{formatAgo(c.checkedAtMs, now)}</td>
    </tr>
  );
}

function CertificatesCard({ hostId, health, t, now }: { hostId: string; health: HostHealth | undefined; t: Thresholds; now: number }) {
  const checking = useStore(healthStore, (s) => isChecking(s.checking, hostId));
  const certs = health?.certificates ?? [];
  return (
    <Card title="Certificates" wide>
      <button type="button" className="button small" onClick={() => void checkCertificates(hostId)}>
        {checking ? 'Checking…' : 'Check now'}
      </button>
      {certs.length === 0 ? (
        <p className="muted">No https service links on this host, or not checked yet. Each https link is checked from this computer once a day.</p>
      ) : (
        <table className="data-table">
          <thead>
            <tr>
              <th>Link</th>
              <th>Expires</th>
              <th>Days left</th>
              <th>Trusted</th>
              <th>Issuer</th>
              <th>Checked</th>
            </tr>
          </thead>
          <tbody>
            {certs.map((c) => (
              <CertRow key={c.url} c={c} t={t} now={now} />
            ))}
          </tbody>
        </table>
      )}
      <p className="muted">{`Warning at ${t.certWarnDays ?? 'off'} days left, critical at ${t.certCritDays ?? 'off'}. Self-signed certificates still report their expiry.`}</p>
    </Card>
  );
}

function Figures({ entry, t, now }: { entry: HostMetrics; t: Thresholds; now: number }) {
  const s = entry.latest;
  const h = entry.history;
  const windows = s?.os === 'Windows';
  const mem = s ? memPercent(s) : null;
  const swap = s ? swapPercent(s) : null;
  return (
    <>
      <Card title="CPU">
        <Gauge percent={s?.cpuPercent ?? null} level={levelAbove(s?.cpuPercent, t.cpuWarn, t.cpuCrit)} text={formatPercent(s?.cpuPercent)} />
        <Sparkline label="CPU" points={series(h, (p) => p.cpuPercent)} endMs={now} max={100} format={formatPercent} />
      </Card>
      <Card title="Memory">
        <Gauge
          percent={mem}
          level={levelAbove(mem, t.memWarn, t.memCrit)}
          text={s?.memTotal != null && s.memUsed != null ? `${formatBytes(s.memUsed)} / ${formatBytes(s.memTotal)}` : '–'}
        />
        <Sparkline label="Memory" points={series(h, (p) => p.memPercent)} endMs={now} max={100} format={formatPercent} />
      </Card>
      <Card title="Latency">
        <div className="metric-value">{s?.status === 'up' ? formatLatency(s.latencyMs) : '–'}</div>
        <Sparkline label="Latency" points={series(h, (p) => p.latencyMs)} endMs={now} max={null} format={formatLatency} />
        <p className="muted">{`Warning at ${t.latencyWarnMs ?? 'off'} ms, critical at ${t.latencyCritMs ?? 'off'} ms`}</p>
      </Card>
      <Card title="Network">
        <div className="muted">{`Receive ${formatRate(s?.netRxBps)}`}</div>
        <Sparkline label="Receive" points={series(h, (p) => p.netRxBps)} endMs={now} max={null} format={formatRate} />
        <div className="muted">{`Send ${formatRate(s?.netTxBps)}`}</div>
        <Sparkline label="Send" points={series(h, (p) => p.netTxBps)} endMs={now} max={null} format={formatRate} />
      </Card>
      <Card title="Load average">
        <div className="metric-value">{windows ? '–' : formatLoad(s?.load)}</div>
        <p className="muted">{windows ? 'Not reported by Windows' : '1, 5 and 15 minutes'}</p>
      </Card>
      <Card title={windows ? 'Commit (RAM + page file)' : 'Swap'}>
        {s?.swapTotal === 0 ? (
          <div className="metric-value">none</div>
        ) : (
          <Gauge
            percent={swap}
            level="ok"
            text={s?.swapTotal != null && s.swapUsed != null ? `${formatBytes(s.swapUsed)} / ${formatBytes(s.swapTotal)}` : '–'}
          />
        )}
      </Card>
      <Card title="Disks" wide>
        {!s || s.disks.length === 0 ? (
          <p className="muted">No disk data.</p>
        ) : (
          <table className="data-table">
            <thead>
              <tr>
                <th>Mount</th>
                <th>Use</th>
                <th>Used</th>
                <th>Size</th>
              </tr>
            </thead>
            <tbody>
              {s.disks.map((d) => {
                const p = diskPercent(d);
                return (
                  <tr key={d.mount}>
                    <td>{d.mount}</td>
                    <td>
                      <Gauge percent={p} level={levelAbove(p, t.diskWarn, t.diskCrit)} text={formatPercent(p)} />
                    </td>
                    <td>{formatBytes(d.usedBytes)}</td>
                    <td>{formatBytes(d.totalBytes)}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
      </Card>
    </>
  );
}

function MetricsWindow({ hostId }: { hostId: string }) {
  const host = useStore(coreDataStore, (s) => s.tree.hosts.find((h) => h.id === hostId));
  const tree = useStore(coreDataStore, (s) => s.tree);
  const dashboards = useStore(dashboardsStore, (s) => s.list);
  const entry = useStore(metricsStore, (s) => s.hosts[hostId]);
  const health = useStore(healthStore, (s) => s.hosts[hostId]);
  const [refreshing, setRefreshing] = useState(false);
  const now = useNow();
  useMetricsSubscription(`detail:${env().windowLabel}`, host ? [hostId] : [], true);
  const t = thresholdsForHost(dashboards, tree, hostId);
  const level = overallLevel(entry?.latest ?? null, health, t).level;
  const refresh = async () => {
    setRefreshing(true);
    await refreshHost(hostId);
    setRefreshing(false);
  };
  const footer = (
    <>
      <button type="button" className="button" disabled={!host} onClick={() => { closeMetricsWindow(); void openHostTerminal(hostId, host?.name ?? ''); }}>
        Open terminal
      </button>
      <button type="button" className="button" disabled={!host} onClick={() => { closeMetricsWindow(); openSftp({ kind: 'host', hostId, accountId: null }, host?.name ?? ''); }}>
        Open SFTP
      </button>
      <button type="button" className="button" disabled={!host || refreshing} title={host ? undefined : 'This host was deleted'} onClick={() => void refresh()}>
        {refreshing ? 'Refreshing…' : 'Refresh now'}
      </button>
      <button type="button" className="button primary" onClick={closeMetricsWindow}>
        Close
      </button>
    </>
  );
  return (
    <Modal title={`${host?.name ?? 'Host'} metrics`} onClose={closeMetricsWindow} footer={footer} size="wide" className="metrics-window">
      {!host ? (
        <p>This host was deleted.</p>
      ) : (
        <>
          <div className="toolbar">
            <LevelDot level={level} status={entry?.latest?.status} />
            <StatusLine entry={entry} address={host.address} now={now} />
          </div>
          <DownOrLevel entry={entry} health={health} thresholds={t} now={now} />
          {entry?.latest?.probeError && (
            <div className="metrics-error" role="status">
              <strong>Last error</strong> {entry.latest.probeError}
            </div>
          )}
          <div className="metric-cards">
            {entry && <Figures entry={entry} t={t} now={now} />}
            <ServicesCard entry={entry} />
            <UpdatesCard health={health} now={now} />
            <CertificatesCard hostId={hostId} health={health} t={t} now={now} />
          </div>
          <p className="muted">Sparklines show the last hour, kept in memory while Qorvane runs.</p>
        </>
      )}
    </Modal>
  );
}

export function MetricsWindowHost() {
  const hostId = useStore(metricsStore, (s) => s.detailHostId);
  return hostId ? <MetricsWindow key={hostId} hostId={hostId} /> : null;
}
