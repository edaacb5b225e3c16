// What the rest of the interface uses of this feature.

export { discoveryRoutes, type DiscoveryEventTargets } from './routes';
export { openDiscovery } from './discovery_store';
