// Engine methods of monitoring: subscriptions and samples, dashboards, and
// the health entries with their certificate checks.

import { apiRequest } from '../base/api/request';
import type { Dashboard, HostHealth, HostMetrics } from './types';

export const metricsApi = {
  // An empty list ends the client's subscription.
  metricsSubscribe: (client: string, hostIds: string[], foreground: boolean) =>
    apiRequest<void>({ cmd: 'metricsSubscribe', client, hostIds, foreground }, 'unit'),
  // `hostIds` null: every monitored host.
  getMetrics: (hostIds: string[] | null) => apiRequest<HostMetrics[]>({ cmd: 'getMetrics', hostIds }, 'metrics'),
  metricsRefresh: (hostId: string) => apiRequest<void>({ cmd: 'metricsRefresh', hostId }, 'unit'),
  listDashboards: () => apiRequest<Dashboard[]>({ cmd: 'listDashboards' }, 'dashboards'),
  saveDashboard: (dashboard: Dashboard) => apiRequest<Dashboard>({ cmd: 'saveDashboard', dashboard }, 'dashboard'),
  deleteDashboard: (id: string) => apiRequest<void>({ cmd: 'deleteDashboard', id }, 'unit'),
  getHealth: (hostIds: string[] | null) => apiRequest<HostHealth[]>({ cmd: 'getHealth', hostIds }, 'health'),
  checkCertificates: (hostId: string | null) => apiRequest<HostHealth[]>({ cmd: 'checkCertificates', hostId }, 'health'),
};
