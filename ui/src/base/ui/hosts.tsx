// The dialogs and overlays every view relies on: the choice dialog, the
// context menu and the toast stack.

import { useEffect, useLayoutEffect, useRef, useState } from 'react';

import { answerChoice } from './dialogs';
import { closeMenu, type MenuEntry, menuStore, placeMenu } from './menu';
import { dismissToast, toastStore } from './toasts';
import { useStore } from '../store';
import { uiStore } from '../ui_store';
import { Modal } from './modal';

export function ChoiceDialogHost() {
  const choice = useStore(uiStore, (s) => s.choice);
  if (!choice) return null;
  const focusIndex = choice.defaultIndex ?? choice.buttons.length - 1;
  return (
    <Modal
      layer="choice"
      size="narrow"
      title={choice.title}
      onClose={() => answerChoice(null)}
      footer={choice.buttons.map((button, i) => (
        <button
          key={button.label}
          type="button"
          className={button.variant ? `button ${button.variant}` : 'button'}
          data-autofocus={i === focusIndex ? '' : undefined}
          onClick={() => answerChoice(button.value)}
        >
          {button.label}
        </button>
      ))}
    >
      <p className="choice-message">{choice.message}</p>
      {choice.detail && <pre className="choice-detail">{choice.detail}</pre>}
    </Modal>
  );
}

export function ContextMenuHost() {
  const menu = useStore(menuStore, (s) => s.menu);
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);

  useLayoutEffect(() => {
    if (!menu || !ref.current) return;
    const rect = ref.current.getBoundingClientRect();
    setPos(placeMenu(menu.x, menu.y, rect.width, rect.height, window.innerWidth, window.innerHeight));
    ref.current.querySelector<HTMLElement>('[role=menuitem]:not([disabled])')?.focus();
  }, [menu]);

  useEffect(() => {
    if (!menu) return;
    const outside = (event: Event) => {
      if (ref.current && event.target instanceof Node && ref.current.contains(event.target)) return;
      closeMenu(false);
    };
    const close = () => closeMenu(false);
    document.addEventListener('mousedown', outside, true);
    window.addEventListener('blur', close);
    window.addEventListener('resize', close);
    return () => {
      document.removeEventListener('mousedown', outside, true);
      window.removeEventListener('blur', close);
      window.removeEventListener('resize', close);
    };
  }, [menu]);

  if (!menu) return null;

  function onKeyDown(event: React.KeyboardEvent) {
    const items = Array.from(ref.current?.querySelectorAll<HTMLElement>('[role=menuitem]:not([disabled])') ?? []);
    const at = items.indexOf(document.activeElement as HTMLElement);
    const go = (i: number) => items[(i + items.length) % items.length]?.focus();
    switch (event.key) {
      case 'ArrowDown':
        go(at + 1);
        break;
      case 'ArrowUp':
        go(at - 1);
        break;
      case 'Home':
        go(0);
        break;
      case 'End':
        go(items.length - 1);
        break;
      case 'Escape':
      case 'Tab':
        closeMenu();
        break;
      default:
        return;
    }
    event.preventDefault();
    event.stopPropagation();
  }

  function choose(item: MenuEntry) {
    closeMenu();
    item.onSelect();
  }

  return (
    <div
      ref={ref}
      className="context-menu"
      role="menu"
      aria-label={menu.label}
      style={{ left: pos?.left ?? menu.x, top: pos?.top ?? menu.y }}
      onKeyDown={onKeyDown}
    >
      {menu.items.map((item, i) =>
        item === 'separator' ? (
          <div key={`s${i}`} role="separator" className="menu-separator" />
        ) : (
          <button
            key={item.label}
            type="button"
            role="menuitem"
            className={item.danger ? 'menu-item danger' : 'menu-item'}
            title={item.hint}
            disabled={item.disabled}
            onClick={() => choose(item)}
          >
            <span>{item.label}</span>
            {item.hint && <span className="menu-hint">{item.hint}</span>}
          </button>
        ),
      )}
    </div>
  );
}

export function ToastStack() {
  const toasts = useStore(toastStore, (s) => s.toasts);
  return (
    <div className="toast-stack">
      {toasts.map((t) => (
        <div key={t.id} className={`toast toast-${t.kind}`} role={t.kind === 'error' ? 'alert' : 'status'} aria-live={t.kind === 'error' ? 'assertive' : 'polite'}>
          <div className="toast-row">
            <span className="toast-message">{t.message}</span>
            {t.actions?.length === 1 && <ToastButton id={t.id} action={t.actions[0]!} />}
            <button type="button" className="icon-button" aria-label="Dismiss notification" title="Dismiss notification" onClick={() => dismissToast(t.id)}>
              ×
            </button>
          </div>
          {t.actions && t.actions.length > 1 && (
            <div className="toast-actions">
              {t.actions.map((a) => (
                <ToastButton key={a.label} id={t.id} action={a} />
              ))}
            </div>
          )}
        </div>
      ))}
    </div>
  );
}

function ToastButton({ id, action }: { id: number; action: { label: string; ariaLabel?: string; run(): void } }) {
  return (
    <button
      type="button"
      className="button small"
      aria-label={action.ariaLabel}
      onClick={() => {
        dismissToast(id);
        action.run();
      }}
    >
      {action.label}
    </button>
  );
}
