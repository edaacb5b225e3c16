// What the rest of the interface uses of this feature.

export { dashboardRoutes, type DashboardEventTargets } from './routes';
