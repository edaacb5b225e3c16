"""What a user does in the window, through the driver: finding what is shown, reading it, clicking,
typing, keys and the pointer, toasts, and screenshots of the screens a flow passes through."""

import base64
import os
import time

from .outcomes import check, wait_for
from .webdriver import ELEMENT, WebDriverError

CTRL, SHIFT, ENTER, ESCAPE, F2, BACKSPACE, TAB, END = "\ue009", "\ue008", "\ue007", "\ue00c", "\ue032", "\ue003", "\ue004", "\ue010"
F10 = "\ue03a"


def xpath_text(text):
    """An XPath string literal for any text."""
    if "'" not in text:
        return f"'{text}'"
    return "concat(" + ", \"'\", ".join(f"'{part}'" for part in text.split("'")) + ")"


class Ui:
    """What a user does in the window, through the driver."""

    def __init__(self, wd, out_dir):
        self.wd = wd
        self.out_dir = out_dir
        self.shots = []

    # --- finding -------------------------------------------------------------------------

    def _find(self, using, value, root=None):
        path = f"/element/{root}/elements" if root else "/elements"
        for attempt in range(5):
            try:
                found = self.wd.s("POST", path, {"using": using, "value": value})
                return [f[ELEMENT] for f in found]
            except WebDriverError as error:
                # React replaced a node while the driver was collecting them.
                if error.error != "stale element reference" or attempt == 4 or root:
                    raise
                time.sleep(0.05)
        return []

    def all(self, css, root=None):
        return self._find("css selector", css, root)

    def xall(self, xpath, root=None):
        return self._find("xpath", xpath, root)

    def wait(self, css=None, xpath=None, timeout=10, root=None, what=None):
        found = []

        def seen():
            nonlocal found
            try:
                found = self.all(css, root) if css else self.xall(xpath, root)
            except WebDriverError:
                found = []
            found = [f for f in found if self.shown(f)]
            return bool(found)
        wait_for(seen, timeout, what or css or xpath)
        return found[0]

    def gone(self, css, timeout=10, what=None):
        wait_for(lambda: not any(self.shown(f) for f in self.all(css)), timeout, what or f"{css} to go")

    def shown(self, element):
        """Laid out and not hidden (the driver's own test misjudges text cut with an ellipsis)."""
        try:
            return bool(self.js("const e = arguments[0]; return e.isConnected && e.getClientRects().length > 0 && "
                                "getComputedStyle(e).visibility !== 'hidden';", {ELEMENT: element}))
        except WebDriverError:
            return False

    def button(self, label, root_css=None, timeout=10):
        """The visible button whose text or accessible name is `label`, inside `root_css` when given."""
        scope = f"//*[{self._css_to_xpath_class(root_css)}]" if root_css else ""
        xpath = (f"{scope}//button[normalize-space(.)={xpath_text(label)} or @aria-label={xpath_text(label)}]"
                 f" | {scope}//*[@role='menuitem'][normalize-space(span[1])={xpath_text(label)}]")
        return self.wait(xpath=xpath, timeout=timeout, what=f"button {label!r}")

    @staticmethod
    def _css_to_xpath_class(css):
        # Only the forms used here: ".name" or "[role=dialog]"-like attributes.
        if css.startswith("."):
            return f"contains(concat(' ', normalize-space(@class), ' '), ' {css[1:]} ')"
        if css.startswith("[") and "=" in css:
            key, value = css[1:-1].split("=", 1)
            return f"@{key}='{value.strip(chr(34))}'"
        raise ValueError(css)

    def field(self, label, root_css=".modal"):
        """The input, select or text area of the labelled field inside the top dialog."""
        scope = f"//*[{self._css_to_xpath_class(root_css)}]" if root_css else ""
        xpath = (f"{scope}//label[span[contains(@class,'field-label') and normalize-space(.)={xpath_text(label)}]]"
                 f"//*[self::input or self::select or self::textarea]"
                 f" | {scope}//*[(self::input or self::select or self::textarea) and @aria-label={xpath_text(label)}]")
        return self.wait(xpath=xpath, what=f"field {label!r}")

    def dialog(self, title, timeout=10):
        """The open dialog titled `title`."""
        return self.wait(xpath=f"//*[@role='dialog' or @role='alertdialog'][.//h2[normalize-space(.)={xpath_text(title)}]]",
                         timeout=timeout, what=f"dialog {title!r}")

    def host_menu(self, host, label):
        """Opens the tree row's menu from the keyboard and picks `label`."""
        self.click(self.row(host))
        self.keys([SHIFT, F10])
        self.wait(css=".context-menu[role=menu]")
        self.click(self.button(label, ".context-menu"))

    def row(self, name, timeout=10):
        return self.wait(xpath=f"//*[@role='treeitem'][.//span[contains(@class,'row-name') and normalize-space(.)={xpath_text(name)}]]",
                         timeout=timeout, what=f"tree row {name!r}")

    # --- reading -------------------------------------------------------------------------

    def text(self, element):
        """The element's text as written, blanks collapsed (the driver's own text applies text-transform)."""
        return self.js("return arguments[0].textContent.replace(/\\s+/g, ' ').trim();", {ELEMENT: element})

    def prop(self, element, name):
        return self.wd.s("GET", f"/element/{element}/property/{name}")

    def attr(self, element, name):
        return self.wd.s("GET", f"/element/{element}/attribute/{name}")

    def js(self, script, *args):
        return self.wd.execute(script, *args)

    def focused(self):
        return self.js("const a = document.activeElement; return a ? [a.tagName, a.getAttribute('aria-label') || "
                       "a.textContent.trim().slice(0, 60)] : null;")

    def toasts(self):
        return self.js("return Array.from(document.querySelectorAll('.toast-message')).map((t) => t.textContent);")

    def expect_toast(self):
        """Starts recording every toast the page shows from now on, so that wait_toast also finds
        one that came and went (after four seconds) before a slow poll could see it."""
        self.js("""
            window.__toastLog = [];
            if (!window.__toastWatch) {
              window.__toastWatch = new MutationObserver((changes) => {
                for (const change of changes) {
                  for (const node of change.addedNodes) {
                    if (!(node instanceof Element)) continue;
                    const found = node.matches('.toast-message') ? [node] : node.querySelectorAll('.toast-message');
                    for (const t of found) window.__toastLog.push(t.textContent);
                  }
                }
              });
              window.__toastWatch.observe(document.body, {childList: true, subtree: true});
            }
            return null;""")

    def wait_toast(self, message, timeout=10):
        shown = []

        def seen():
            shown[:] = self.js("return [...(window.__toastLog || []), ...Array.from("
                               "document.querySelectorAll('.toast-message')).map((t) => t.textContent)];")
            return message in shown
        wait_for(seen, timeout, f"the toast {message!r}", shows=lambda: shown)
        self.js("window.__toastLog = []; return null;")

    def dismiss_toasts(self):
        for b in self.all(".toast button[aria-label='Dismiss notification']"):
            try:
                self.click(b)
            except WebDriverError:
                pass

    # --- acting --------------------------------------------------------------------------

    def click(self, element):
        try:
            self.wd.s("POST", f"/element/{element}/click", {})
        except WebDriverError as error:
            # Toasts sit above dialogs; a user waits for them or closes them.
            if error.error != "element click intercepted" or not self.all(".toast"):
                raise
            self.dismiss_toasts()
            self.wd.s("POST", f"/element/{element}/click", {})

    def type(self, element, text):
        """Types at the end of the field, key by key (the driver's own element typing loses line
        feeds in text areas)."""
        if not self.js("return document.activeElement === arguments[0];", {ELEMENT: element}):
            self.click(element)
            self.keys([CTRL, END] if self.js("return arguments[0].tagName;", {ELEMENT: element}) == "TEXTAREA" else [END])
        self.keys(*[[ENTER if ch == "\n" else ch] for ch in text])

    def replace(self, element, text):
        """Selects what the field holds and types over it, as a user does."""
        self.click(element)
        self.keys([CTRL, "a"], [BACKSPACE])
        if text:
            self.type(element, text)

    def choose(self, select, text):
        """Picks the option of a list by its text."""
        options = []
        wait_for(lambda: options.extend(self.xall(f".//option[normalize-space(.)={xpath_text(text)}]", select)) or options,
                 10, f"option {text!r}")
        self.click(options[0])
        wait_for(lambda: self.js("const s = arguments[0]; return s.options[s.selectedIndex].textContent;",
                                 {ELEMENT: select}) == text, 5, f"{text!r} to be chosen")

    def keys(self, *chords):
        """Presses key chords on whatever has the focus: each chord is a list of keys held together."""
        actions = []
        for chord in chords:
            for key in chord:
                actions.append({"type": "keyDown", "value": key})
            for key in reversed(chord):
                actions.append({"type": "keyUp", "value": key})
        self.wd.s("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
        self.wd.s("DELETE", "/actions")

    def pointer(self, steps):
        self.wd.s("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                                   "actions": steps}]})
        self.wd.s("DELETE", "/actions")

    def context_click(self, element):
        self.pointer([{"type": "pointerMove", "origin": {ELEMENT: element}, "x": 0, "y": 0},
                      {"type": "pointerDown", "button": 2},
                      {"type": "pointerUp", "button": 2}])

    def drag(self, source, target):
        """Presses the mouse on `source`, moves in steps onto the middle of `target` and lets go."""
        steps = [{"type": "pointerMove", "origin": {ELEMENT: source}, "x": 0, "y": 0},
                 {"type": "pointerDown", "button": 0}]
        for dy in (4, 10):
            steps.append({"type": "pointerMove", "origin": "pointer", "x": 0, "y": dy, "duration": 50})
        steps.append({"type": "pointerMove", "origin": {ELEMENT: target}, "x": 0, "y": 0, "duration": 200})
        steps.append({"type": "pause", "duration": 100})
        steps.append({"type": "pointerUp", "button": 0})
        self.pointer(steps)

    def shot(self, name):
        # Lets transitions settle and makes the page paint what it holds now.
        time.sleep(0.3)
        self.wd.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));")
        png = base64.b64decode(self.wd.s("GET", "/screenshot"))
        check(png[:8] == b"\x89PNG\r\n\x1a\n" and len(png) > 2000, f"screenshot {name}")
        with open(os.path.join(self.out_dir, f"{name}.png"), "wb") as f:
            f.write(png)
        self.shots.append(name)


def section(ui, name):
    ui.click(ui.wait(xpath=f"//*[contains(@class,'modal')]//ol[contains(@class,'steps')]//button"
                           f"[normalize-space(text()[last()])={xpath_text(name)} or normalize-space(.)={xpath_text(name)}]",
                     what=f"section {name!r}"))
