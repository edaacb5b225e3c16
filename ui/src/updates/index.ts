// What the rest of the interface uses of this feature.

export { updateRoutes, type UpdateEventTargets } from './routes';
