// What the rest of the interface uses of this feature.

export { type ActiveForwardData, forwardRoutes, type ForwardEventTargets } from './routes';
export { openForwardsDialog } from './forwards_store';
