// A modal dialog: takes the focus on opening, keeps Tab inside, closes with
// Escape when it has a close handler, and gives the focus back on closing.
// A press on the backdrop does nothing, so typed input is never lost to a
// stray click.
//
// Open dialogs form a stack. When the focus falls out of every dialog (the
// button that opened a nested dialog went away with what it acted on, or a
// native file chooser closed and the window got the focus back), it goes to
// the dialog on top again, and Escape still closes that dialog.

import { type ReactNode, useEffect, useId, useRef } from 'react';

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function visible(el: HTMLElement): boolean {
  return !el.hidden && el.getAttribute('aria-hidden') !== 'true';
}

function initialFocus(dialog: HTMLElement): HTMLElement {
  const auto = dialog.querySelector<HTMLElement>('[data-autofocus]');
  if (auto) return auto;
  const body = dialog.querySelector('.modal-body') ?? dialog;
  const field = body.querySelector<HTMLElement>('input:not([disabled]), select:not([disabled]), textarea:not([disabled])');
  if (field) return field;
  return dialog.querySelector<HTMLElement>(FOCUSABLE) ?? dialog;
}

interface OpenModal {
  dialog: HTMLElement;
  close: { current: (() => void) | undefined };
  lastFocused: HTMLElement | null;
  // Where the last focused control stood among the dialog's controls, so
  // that when it goes (a deleted row's button) the one now in its place
  // takes the focus.
  lastIndex: number;
}

const openModals: OpenModal[] = [];

function usable(el: HTMLElement | null): el is HTMLElement {
  return !!el && el !== document.body && el.isConnected && !(el as HTMLButtonElement).disabled;
}

const controls = (dialog: HTMLElement) => Array.from(dialog.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(visible);

// Focus brought back is not a move the user made: the dialog's scroll stays
// where they left it (a button disabled while it works gives up the focus,
// and scrolling to its neighbour would move the page under the pointer).
function focusTop(): void {
  const top = openModals.at(-1);
  if (!top) return;
  if (usable(top.lastFocused) && top.dialog.contains(top.lastFocused)) {
    top.lastFocused.focus({ preventScroll: true });
    return;
  }
  const items = controls(top.dialog);
  (items[Math.min(top.lastIndex, items.length - 1)] ?? top.dialog).focus({ preventScroll: true });
}

// The focused control went away with what it stood for (a row deleted once
// a nested dialog had answered): the page has no focus then, and no event
// says so, so every change to the page is looked at while a dialog is open.
let watcher: MutationObserver | null = null;

function watchFocus(on: boolean): void {
  if (typeof MutationObserver === 'undefined') return;
  if (on && !watcher) {
    watcher = new MutationObserver(() => {
      if (focusLost()) focusTop();
    });
    watcher.observe(document.body, { childList: true, subtree: true });
  } else if (!on && watcher) {
    watcher.disconnect();
    watcher = null;
  }
}

function focusLost(): boolean {
  const active = document.activeElement;
  return !active || active === document.body || active === document.documentElement;
}

let listening = false;

function listenOnce(): void {
  if (listening || typeof document === 'undefined') return;
  listening = true;
  document.addEventListener('keydown', (event) => {
    const top = openModals.at(-1);
    if (!top || event.defaultPrevented || !focusLost()) return;
    if (event.key === 'Escape' && top.close.current) {
      event.preventDefault();
      top.close.current();
      return;
    }
    focusTop();
  });
  document.addEventListener('focusin', (event) => {
    const top = openModals.at(-1);
    if (top && event.target instanceof HTMLElement && top.dialog.contains(event.target)) {
      top.lastFocused = event.target;
      top.lastIndex = Math.max(0, controls(top.dialog).indexOf(event.target));
    }
  });
  // The window gets the focus back from a native dialog (a file chooser).
  window.addEventListener('focus', () => setTimeout(() => focusLost() && focusTop(), 0));
}

export interface ModalProps {
  title: ReactNode;
  onClose?: () => void;
  children: ReactNode;
  footer?: ReactNode;
  size?: 'narrow' | 'normal' | 'wide' | 'extra-wide';
  layer?: 'dialog' | 'choice' | 'prompt';
  tone?: 'danger';
  alert?: boolean;
  context?: ReactNode;
  label?: string;
  className?: string;
}

export function Modal({ title, onClose, children, footer, size = 'normal', layer = 'dialog', tone, alert, context, label, className }: ModalProps) {
  const ref = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    listenOnce();
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const entry: OpenModal | null = ref.current ? { dialog: ref.current, close: closeRef, lastFocused: null, lastIndex: 0 } : null;
    if (entry) {
      openModals.push(entry);
      watchFocus(true);
      initialFocus(entry.dialog).focus();
    }
    return () => {
      if (entry) openModals.splice(openModals.indexOf(entry), 1);
      watchFocus(openModals.length > 0);
      if (usable(before)) before.focus();
      else if (focusLost() || (entry && entry.dialog.contains(document.activeElement))) focusTop();
    };
  }, []);

  function onKeyDown(event: React.KeyboardEvent<HTMLDivElement>) {
    if (event.key === 'Escape') {
      if (closeRef.current) {
        event.preventDefault();
        event.stopPropagation();
        closeRef.current();
      }
      return;
    }
    if (event.key !== 'Tab' || !ref.current) return;
    const items = Array.from(ref.current.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(visible);
    if (items.length === 0) return;
    const first = items[0]!;
    const last = items[items.length - 1]!;
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  }

  return (
    <div className={`modal-backdrop layer-${layer}`} data-modal>
      <div
        ref={ref}
        className={`modal modal-${size}${tone ? ` modal-${tone}` : ''}${className ? ` ${className}` : ''}`}
        role={alert ? 'alertdialog' : 'dialog'}
        aria-modal="true"
        aria-labelledby={label ? undefined : titleId}
        aria-label={label}
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        <header className="modal-head">
          {context && <p className="modal-context">{context}</p>}
          <h2 id={titleId}>{title}</h2>
          {onClose && (
            <button type="button" className="icon-button modal-close" aria-label="Close" title="Close" onClick={onClose}>
              ×
            </button>
          )}
        </header>
        <div className="modal-body">{children}</div>
        {footer && <footer className="modal-foot">{footer}</footer>}
      </div>
    </div>
  );
}

// True while any modal dialog shows in this window.
export function dialogOpen(): boolean {
  return typeof document !== 'undefined' && document.querySelector('[data-modal]') !== null;
}
