// What the rest of the interface uses of this feature.

export { openPalette, paletteStore } from './palette';
