// The dialogs and services that the main view mounts. Views register here so
// the shell does not import every feature.

import type { ComponentType } from 'react';

export const mainViewExtras: ComponentType[] = [];
export const sidebarSearchButtons: ComponentType[] = [];
export const statusBarItems: ComponentType[] = [];
const services: Array<() => () => void> = [];

export function registerMainViewService(start: () => () => void): void {
  services.push(start);
}

export function startMainViewServices(): () => void {
  const stops = services.map((start) => start());
  return () => {
    for (const stop of stops) stop();
  };
}
