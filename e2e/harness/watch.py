"""What the program visibly does while a test waits on it: the page's changes, the engine's events
and the logs its processes write. wait_for asks the watches running now whether anything moved,
to tell a slow program from a stuck one, and when a wait gives up it asks them what the page and
the engine showed at that moment."""

import json
import os
import time

from .bench import descendants
from .outcomes import watching

# Kept in the page across polls: a count of the page's changes and the engine's last events. A
# reload drops it, and the next probe puts a new one in (with a new birth mark, so a reload is
# seen as movement too).
_PROBE = """
let w = window.__qorWatch;
if (!w) {
  w = window.__qorWatch = {born: performance.timeOrigin + performance.now(), changes: 0, count: 0, events: []};
  // The program's own repaint dot changes ten times a second under automation: not movement.
  new MutationObserver((list) => { w.changes += list.filter((m) => m.target.localName !== 'qor-automation-repaint').length; })
    .observe(document, {subtree: true, childList: true, characterData: true, attributes: true});
  if (arguments[0] && window.__QOR__) {
    window.__QOR__.listen('core://event', (e) => {
      w.count++;
      w.events.push(e.payload);
      if (w.events.length > 12) w.events.shift();
    }).catch(() => {});
  }
}
return [w.born, w.changes, w.count];
"""

# What a user would see: open dialogs and menus, toasts (also the ones that already went), the
# terminals' last rows, a channel a test records, the engine's last events, where the focus is.
_STATE = """
const cut = (t, n) => { t = String(t || '').replace(/\\s+/g, ' ').trim(); return t.length > n ? t.slice(0, n) + '…' : t; };
const shown = (e) => e.isConnected && e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
const all = (css) => Array.from(document.querySelectorAll(css)).filter(shown);
const w = window.__qorWatch;
const a = document.activeElement;
return {
  page: location.href + (document.body && document.body.dataset.ready ? ' (' + document.body.dataset.ready + ')' : ''),
  dialogs: all('[role=dialog], [role=alertdialog]').map((d) => cut(d.textContent, 400)),
  menus: all('[role=menu]').map((m) => cut(m.textContent, 200)),
  toasts: Array.from(document.querySelectorAll('.toast-message')).map((t) => cut(t.textContent, 200)),
  toastsSeen: (window.__toastLog || []).map((t) => cut(t, 200)),
  terminals: Array.from(document.querySelectorAll('.term-pane[data-terminal]')).map((p) => {
    const rows = Array.from(p.querySelectorAll('.xterm-rows > div')).map((r) => r.textContent.replace(/\\s+$/, ''));
    while (rows.length && !rows[rows.length - 1]) rows.pop();
    return {id: p.dataset.terminal, rows: rows.length ? rows.slice(-6) : '(no rows in the page: drawn on a canvas)'};
  }),
  channel: window.__term ? {kinds: window.__term.kinds.length, text: window.__term.text.slice(-400)} : null,
  events: w ? {count: w.count, last: w.events.map((e) => cut(JSON.stringify(e), 300))} : null,
  focus: a && a !== document.body ? a.tagName + ' ' + cut(a.getAttribute('aria-label') || a.textContent, 60) : null,
  text: all('[role=dialog], [role=alertdialog]').length ? null : cut(document.body && document.body.innerText, 300),
};
"""


def _tail(path, lines, limit=4000):
    try:
        with open(path, "rb") as f:
            f.seek(max(0, os.path.getsize(path) - limit))
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return None
    return text.splitlines()[-lines:]


def _size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return -1


def _run_queue_wait(pid):
    """Nanoseconds the threads of `pid` have stood ready to run, waiting for a processor, so far."""
    waited = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return None
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                waited += int(f.read().split()[1])
        except (OSError, IndexError, ValueError):
            continue
    return waited


class Starvation:
    """How long the program's processes (those below `roots()`) were held back: ready to run but
    waiting for a processor the machine gave to others. A wait does not count that time as quiet:
    on a loaded machine the page and the engine stay still for long spells only because the
    program is not let run, which is progress delayed, not a stuck program. (What the processes
    use of the processor says little: the polls of a wait keep an idle program busy too.)
    The wait of their threads is counted as if THREADS of them wanted to run at once, and never
    as more than the time that passed."""

    THREADS = 2
    REFRESH_EVERY = 2  # seconds between walks of the process tree

    def __init__(self, roots):
        self.roots = roots
        self.pids, self.pids_at = [], None
        self.waited = {}
        self.at = None
        self.held = 0.0

    def held_back(self):
        """Seconds, since the watch began, that the processes were held back."""
        now = time.monotonic()
        if self.pids_at is None or now - self.pids_at >= self.REFRESH_EVERY:
            self.pids = [pid for root in self.roots() for pid in [root] + descendants(root)]
            self.pids_at = now
        waited = {pid: w for pid in self.pids if (w := _run_queue_wait(pid)) is not None}
        if self.at is not None:
            more = sum(max(0, w - self.waited[pid]) for pid, w in waited.items() if pid in self.waited)
            self.held += min(now - self.at, more / 1e9 / self.THREADS)
        self.waited, self.at = waited, now
        return self.held


class PageWatch:
    """The page of one driver session, and the logs of the program behind it. `engine_events`
    listens to the engine's events from the page (the product's pages; the test host's page gets
    no engine events); `logs()` answers the files the program or its hosts write as they work;
    `processes()` the processes whose trees do the run's work (the driver with the program below
    it, the hosts)."""

    def __init__(self, wd, logs=lambda: [], engine_events=True, processes=lambda: []):
        self.wd = wd
        self.logs = logs
        self.engine_events = engine_events
        self.starvation = Starvation(processes)

    def mark(self):
        try:
            page = tuple(self.wd.execute(_PROBE, self.engine_events))
        except Exception as error:
            # A page that is loading or gone answers with an error; that it changed is movement.
            page = type(error).__name__
        return page, tuple(_size(p) for p in self.logs())

    def held_back(self):
        return self.starvation.held_back()

    def state(self):
        lines = []
        try:
            shown = self.wd.execute(_STATE)
        except Exception as error:
            shown = None
            lines.append(f"the page did not answer: {error}")
        if shown:
            lines.append(f"page: {shown['page']}")
            for key, label in [("dialogs", "dialogs"), ("menus", "menus"), ("toasts", "toasts"),
                               ("toastsSeen", "toasts shown since the wait began"), ("terminals", "terminals")]:
                if shown[key]:
                    lines.append(f"{label}: {json.dumps(shown[key], ensure_ascii=False)}")
            if shown["channel"]:
                lines.append(f"channel: {shown['channel']['kinds']} messages, ending {shown['channel']['text']!r}")
            if shown["events"] is not None:
                lines.append(f"engine events: {shown['events']['count']} since the watch began; the last:")
                lines.extend(f"  {e}" for e in shown["events"]["last"])
            if shown["focus"]:
                lines.append(f"focus: {shown['focus']}")
            if shown["text"]:
                lines.append(f"page text: {shown['text']!r}")
        for path in self.logs():
            tail = _tail(path, 6)
            if tail:
                lines.append(f"{os.path.basename(path)}, the last lines:")
                lines.extend(f"  {line}" for line in tail)
        return lines


class watch:
    """`with watch(PageWatch(...)):` the waits inside it watch that page."""

    def __init__(self, source):
        self.source = source

    def __enter__(self):
        watching.append(self.source)
        return self.source

    def __exit__(self, *exc):
        watching.remove(self.source)
        return False
