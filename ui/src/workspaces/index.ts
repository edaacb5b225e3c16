// What the rest of the interface uses of this feature.

export { workspaceRoutes, type WorkspaceEventTargets } from './routes';
