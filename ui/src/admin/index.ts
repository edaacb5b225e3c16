// What the rest of the interface uses of this feature.

export { adminRoutes, type AdminEventTargets } from './routes';
