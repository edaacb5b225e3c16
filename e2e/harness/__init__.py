"""The end-to-end harness: what every suite of e2e/ stands on.

  outcomes     Failure, Skip, check, wait_for; each test's outcome and the final count
  watch        what the waits watch to tell a slow program from a stuck one, and report when they give up
  bench        Xvfb with openbox, the processes of a run, private buses with stand-in services
  webdriver    the WebDriver client and the page's bridge calls
  program      starting the program (one session per start) and running tests or flows on it
  sshd         OpenSSH's sshd for a run, with a client key or root's password
  relay        a loopback relay before it, which a suite cuts or slows to a link's pace
  engine       requests to the engine from the page: setting up and checking what a flow left
  ui           what a user does: clicks, typing, keys, toasts, screenshots
  first_steps  the vault set up at the gate and a first host: where every suite of flows starts

A suite is one file, e2e/<subsystem>_e2e.py; CTest runs it as e2e_<subsystem> through
e2e/run.sh, under the one resource lock all suites share. A suite of flows is:

    from harness import ENTER, check, flow_suite_main, test_add_host_with_a_password_credential, ...

    def test_something_a_user_does(ui, ctx):
        ...

    FLOWS = [test_gate_sets_up_the_vault, test_add_host_with_a_password_credential, test_something_a_user_does]

    if __name__ == "__main__":
        sys.exit(flow_suite_main(FLOWS, __doc__))
"""

from .bench import (
    DISPLAY_TOOLS, Processes, children, dbusmock_python, descendants, desktop_bench, free_display, free_port, gdbus,
    missing_tools, process_cmdline, process_env, start_bus, start_display, wait_for_name, write_default_programs,
)
from .engine import (
    api, clear_events, group_named, host_named, log_text, open_terminal, settings_now, start_event_log, tree_now,
    unlock, value_of, vault_state, wait_for_event,
)
from .first_steps import test_add_host_with_a_password_credential, test_gate_sets_up_the_vault
from .outcomes import (
    Failure, Skip, any_failed, check, failure_detail, record_failure, report, run_test, shown_now, wait_for,
)
from .program import (
    SSH_PASSWORD, Context, arguments, flow_suite_main, host_context, main_view_unlocked, needs, product_context,
    run_bench, run_flows, run_session,
)
from .relay import Relay
from .sshd import SshServer, ssh_server
from .ui import BACKSPACE, CTRL, END, ENTER, ESCAPE, F2, F10, SHIFT, TAB, Ui, section, xpath_text
from .webdriver import APP_URL, ELEMENT, STEP_TIMEOUT, WebDriver, WebDriverError

__all__ = [
    "DISPLAY_TOOLS", "Processes", "children", "dbusmock_python", "descendants", "desktop_bench", "free_display",
    "free_port", "gdbus", "missing_tools", "process_cmdline", "process_env", "start_bus", "start_display", "wait_for_name",
    "write_default_programs", "api", "clear_events", "group_named", "host_named", "log_text", "open_terminal",
    "settings_now", "start_event_log", "tree_now", "unlock", "value_of", "vault_state", "wait_for_event",
    "test_add_host_with_a_password_credential", "test_gate_sets_up_the_vault", "Failure", "Skip", "any_failed",
    "check", "failure_detail", "record_failure", "report", "run_test", "shown_now", "wait_for", "SSH_PASSWORD", "Context",
    "arguments", "flow_suite_main", "host_context", "main_view_unlocked", "needs", "product_context", "run_bench",
    "run_flows", "run_session",
    "Relay", "SshServer", "ssh_server", "BACKSPACE", "CTRL", "END", "ENTER", "ESCAPE", "F2", "F10", "SHIFT", "TAB", "Ui",
    "section", "xpath_text", "APP_URL", "ELEMENT", "STEP_TIMEOUT", "WebDriver", "WebDriverError",
]
