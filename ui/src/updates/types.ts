// The engine's host update records, keys as the engine writes them.

import type { NodeRef } from '../base/api/types';

export type PackageManager = 'apt' | 'dnf' | 'yum' | 'zypper' | 'pacman' | 'apk' | 'freebsdPkg' | 'windowsUpdate';
export type UpdateMode = 'off' | 'notify' | 'security' | 'all';
export type RebootPolicy = 'never' | 'notify' | 'automatic';
export type Weekday = 'mon' | 'tue' | 'wed' | 'thu' | 'fri' | 'sat' | 'sun';
export type UpdateScope = 'all' | 'security' | 'rebootOnly';
export type RebootChoice = 'ifRequired' | 'never' | 'always';
export type HostUpdateRunStatus = 'running' | 'succeeded' | 'failed' | 'stopped' | 'cancelled' | 'interrupted';

export interface PendingPackage {
  name: string;
  current: string | null;
  available: string;
  security: boolean;
  origin: string | null;
}

export interface HostUpdateRun {
  runId: string;
  status: HostUpdateRunStatus;
  installed: boolean;
  rebooted: boolean;
  finishedAtMs: number | null;
  message: string | null;
  automatic: boolean;
}

export interface MaintenanceWindow {
  days: Weekday[];
  startMinute: number;
  endMinute: number;
}

export interface UpdateSettings {
  mode: UpdateMode | null;
  checkIntervalHours: number | null;
  window: MaintenanceWindow | null;
  reboot: RebootPolicy | null;
  rebootTimeoutMins: number | null;
  healthCheck: string | null;
  rolling: boolean | null;
}

export type SettingFrom = { kind: 'own' } | { kind: 'group'; id: string } | { kind: 'default' };

export interface UpdateSettingsSources {
  mode: SettingFrom;
  checkIntervalHours: SettingFrom;
  window: SettingFrom;
  reboot: SettingFrom;
  rebootTimeoutMins: SettingFrom;
  healthCheck: SettingFrom;
  rolling: SettingFrom;
}

export interface EffectiveUpdateSettings {
  mode: UpdateMode;
  checkIntervalHours: number;
  window: MaintenanceWindow | null;
  reboot: RebootPolicy;
  rebootTimeoutMins: number;
  healthCheck: string | null;
  rolling: boolean;
  from: UpdateSettingsSources;
}

export interface UpdateSettingsView {
  node: NodeRef;
  own: UpdateSettings;
  effective: EffectiveUpdateSettings;
  inherited: EffectiveUpdateSettings;
}

export interface UpdatesSummary {
  total: number;
  security: number | null;
  rebootRequired: boolean;
  checkedAtMs: number;
  error: string | null;
}

export interface UpdateAccount {
  accountId: string | null;
  label: string;
  username: string;
}

export interface HostUpdatesRow {
  hostId: string;
  hostName: string;
  groupId: string | null;
  account: UpdateAccount | null;
  problem: string | null;
  manager: PackageManager | null;
  os: string | null;
  status: UpdatesSummary | null;
  baseUpdate: string | null;
  settings: EffectiveUpdateSettings;
  nextWindowMs: number | null;
  inWindow: boolean;
  nextCheckMs: number | null;
  notice: string | null;
  checking: boolean;
  running: string | null;
  lastRun: HostUpdateRun | null;
}

export interface UpdateRunInput {
  hostIds: string[];
  groupId: string | null;
  scope: UpdateScope;
  reboot: RebootChoice;
  rolling: boolean | null;
  origin: string | null;
}

export interface UpdatePreviewHost {
  hostId: string;
  hostName: string;
  account: UpdateAccount | null;
  manager: PackageManager | null;
  baseUpdate: string | null;
  rebootRequired: boolean;
  checkedAtMs: number | null;
  command: string | null;
  problem: string | null;
  note: string | null;
}

export interface PendingUpdatesRow {
  hostId: string;
  hostName: string;
  manager: PackageManager | null;
  checkedAtMs: number | null;
  packages: PendingPackage[];
  baseUpdate: string | null;
  rebootRequired: boolean;
  error: string | null;
}

export interface UpdatePreview {
  hosts: UpdatePreviewHost[];
  runnable: number;
  rolling: boolean;
  name: string;
}

// What opens the update run dialog.
export interface UpdateRunRequest {
  hostIds: string[];
  groupId: string | null;
  rebootOnly: boolean;
}

// A saved filter of the Updates tab.
export interface UpdateView {
  id: string;
  name: string;
  hostIds: string[];
  groupIds: string[];
}
