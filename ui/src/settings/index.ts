// What the rest of the interface uses of this feature.

export { terminalSwitch, type TerminalSwitch } from './terminal_switches';
