// The context menu: one at a time, opened at an element or at the pointer.

import { createStore } from '../store';

export interface MenuEntry {
  label: string;
  onSelect(): void;
  hint?: string;
  disabled?: boolean;
  danger?: boolean;
}

export type MenuItem = MenuEntry | 'separator';

export interface OpenMenu {
  x: number;
  y: number;
  items: MenuItem[];
  label: string;
  returnFocus: HTMLElement | null;
}

export const menuStore = createStore<{ menu: OpenMenu | null }>({ menu: null });

function activeElement(): HTMLElement | null {
  return typeof document !== 'undefined' && document.activeElement instanceof HTMLElement ? document.activeElement : null;
}

export function openMenuAt(element: Element, label: string, items: MenuItem[]): void {
  const rect = element.getBoundingClientRect();
  menuStore.setState({ menu: { x: rect.left + 12, y: rect.bottom, items, label, returnFocus: activeElement() } });
}

export function openMenuAtPointer(event: { clientX: number; clientY: number }, label: string, items: MenuItem[]): void {
  menuStore.setState({ menu: { x: event.clientX, y: event.clientY, items, label, returnFocus: activeElement() } });
}

// Where the last menu stood, so a menu item can open a follow-up menu in its place.
let lastPoint = { x: 16, y: 16 };

export function openFollowUpMenu(label: string, items: MenuItem[]): void {
  menuStore.setState({ menu: { ...lastPoint, items, label, returnFocus: activeElement() } });
}

export function closeMenu(restoreFocus = true): void {
  const open = menuStore.getState().menu;
  if (!open) return;
  lastPoint = { x: open.x, y: open.y };
  menuStore.setState({ menu: null });
  if (restoreFocus && open.returnFocus?.isConnected) open.returnFocus.focus();
}

// Keeps a menu of the given size 4 pixels inside the window.
export function placeMenu(x: number, y: number, width: number, height: number, viewW: number, viewH: number) {
  const left = Math.max(4, Math.min(x, viewW - width - 4));
  const top = Math.max(4, Math.min(y, viewH - height - 4));
  return { left, top };
}
