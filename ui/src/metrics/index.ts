// What the rest of the interface uses of this feature.

export { alertLevels, metricRoutes, type MetricEventTargets } from './routes';
