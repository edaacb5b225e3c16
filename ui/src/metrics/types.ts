// The monitoring records as the engine writes them.

export type SampleStatus = 'unknown' | 'up' | 'down';
export type AlertLevel = 'ok' | 'warning' | 'critical';

export interface DiskUsage {
  mount: string;
  totalBytes: number;
  usedBytes: number;
}

export interface FailedServices {
  manager: string | null;
  count: number;
  units: string[];
  error: string | null;
}

export interface MetricsSample {
  hostId: string;
  atMs: number;
  status: SampleStatus;
  latencyMs: number | null;
  os: string | null;
  uptimeSecs: number | null;
  cpuPercent: number | null;
  load: number[] | null;
  memTotal: number | null;
  memUsed: number | null;
  swapTotal: number | null;
  swapUsed: number | null;
  disks: DiskUsage[];
  netRxBps: number | null;
  netTxBps: number | null;
  probeError: string | null;
  failedServices: FailedServices | null;
  osVersion: string | null;
}

export interface HistoryPoint {
  atMs: number;
  up: boolean;
  latencyMs: number | null;
  cpuPercent: number | null;
  memPercent: number | null;
  netRxBps: number | null;
  netTxBps: number | null;
}

export interface HostMetrics {
  hostId: string;
  latest: MetricsSample | null;
  history: HistoryPoint[];
  intervalSecs: number;
}

export interface CertificateStatus {
  label: string;
  url: string;
  checkedAtMs: number;
  notAfterMs: number | null;
  daysLeft: number | null;
  subject: string | null;
  issuer: string | null;
  trusted: boolean;
  trustError: string | null;
  error: string | null;
}

export interface UpdatesSummary {
  total: number;
  security: number | null;
  rebootRequired: boolean;
  checkedAtMs: number;
  error: string | null;
}

export interface HostHealth {
  hostId: string;
  updates: UpdatesSummary | null;
  certificates: CertificateStatus[];
}

export interface Thresholds {
  cpuWarn: number | null;
  cpuCrit: number | null;
  memWarn: number | null;
  memCrit: number | null;
  diskWarn: number | null;
  diskCrit: number | null;
  latencyWarnMs: number | null;
  latencyCritMs: number | null;
  notify: boolean;
  failedServicesWarn: number | null;
  failedServicesCrit: number | null;
  certWarnDays: number | null;
  certCritDays: number | null;
  rebootWarn: boolean;
  securityUpdatesWarn: number | null;
}

export type TileTarget = { kind: 'host'; hostId: string } | { kind: 'group'; groupId: string };

export interface DashboardTile {
  id: string;
  target: TileTarget;
  x: number;
  y: number;
  w: number;
  h: number;
  thresholds: Thresholds;
}

export type DashboardView = 'tiles' | 'table';

export interface Dashboard {
  id: string;
  name: string;
  view: DashboardView;
  tiles: DashboardTile[];
}
