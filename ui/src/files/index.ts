// What the rest of the interface uses of this feature.

export { destinationFolder, fileRoutes, type FileEventTargets } from './routes';
