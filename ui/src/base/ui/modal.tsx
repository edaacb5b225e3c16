// A modal dialog: takes the focus on opening, keeps Tab inside, closes with
// Escape when it has a close handler, and gives the focus back on closing.
// A press on the backdrop does nothing, so typed input is never lost to a
// stray click.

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
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (ref.current) initialFocus(ref.current).focus();
    return () => {
      if (before?.isConnected) before.focus();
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
