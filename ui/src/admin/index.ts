// What the rest of the interface uses of this feature.

export { adminRoutes, type AdminEventTargets } from './routes';
export { openAdminSetup } from './admin_store';
