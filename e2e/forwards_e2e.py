#!/usr/bin/env python3
"""Port forwards in the real program, driven like a user.

Under Xvfb and openbox through WebKitWebDriver, against the run's sshd: the
host menu's "Port forwards…" opens the forwards dialog; the editor warns of a
listen address open to the network; a local forward to a small web server is
added, started from its row, and the page is fetched through it; the tunnels
drawer shows it with its traffic and stops it. A forward whose destination
refuses stays active with its failed connections and their reason in the
drawer (which stands beside the sidebar, not over it) and in the forward list,
and a port that is taken is told without a connection-error prefix.

Screenshots of the dialog, the editor's warning and the drawer go to the
output folder.
"""

import http.server
import os
import socket
import sys
import threading
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (  # noqa: E402
    F10, SHIFT, api, check, flow_suite_main, host_named, test_add_host_with_a_password_credential,
    test_gate_sets_up_the_vault, value_of, wait_for, xpath_text,
)

PAGE = b"<html><body>hello through the tunnel</body></html>"
EXPOSED = ("Exposed to the network: other computers that can reach this computer on 0.0.0.0 can use this tunnel. "
           "Use 127.0.0.1 to keep it private.")


class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):  # noqa: N802 (the server's own name)
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    def log_message(self, *args):
        pass


def web_server(ctx):
    if getattr(ctx, "web", None) is None:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        ctx.web = server
    return ctx.web.server_address[1]


def active_forwards(ui):
    return value_of(api(ui.wd, {"cmd": "listActiveForwards"}), "activeForwards")


def test_forwards_dialog_and_the_editors_warning(ui, ctx):
    ui.gone(".modal")
    ui.click(ui.row("web-01"))
    ui.keys([SHIFT, F10])
    ui.wait(css=".context-menu[role=menu]")
    ui.click(ui.button("Port forwards…", ".context-menu"))
    dialog = ui.dialog("Port forwards for web-01")
    text = ui.text(dialog)
    check("Tunnels through web-01. Active ones are also listed under Tunnels in the status bar." in text, text)
    check("No port forwards for this host yet." in text, text)
    ui.shot("forwards-dialog-empty")
    ui.click(ui.button("Add port forward", ".modal"))
    ui.dialog("New port forward for web-01")
    address = ui.field("Listen address (on this computer)")
    check(ui.prop(address, "value") == "127.0.0.1", f"default listen address {ui.prop(address, 'value')!r}")
    check(not ui.xall("//*[contains(@class,'alert') and starts-with(normalize-space(.),'Exposed to the network')]"),
          "a warning for the loopback address")
    ui.replace(address, "0.0.0.0")
    warning = ui.wait(xpath="//*[contains(@class,'alert') and starts-with(normalize-space(.),'Exposed to the network')]")
    check(ui.text(warning) == EXPOSED, f"warning: {ui.text(warning)!r}")
    ui.shot("forward-editor-exposed")
    ui.replace(address, "127.0.0.1")
    ui.gone(".alert.warning", what="the warning to go with a private address")
    ui.type(ui.field("Name (optional)"), "web page")
    ui.replace(ui.field("Destination host"), "127.0.0.1")
    ui.type(ui.field("Destination port"), str(web_server(ctx)))
    ui.click(ui.button("Add port forward", ".modal"))
    ui.dialog("Port forwards for web-01")
    wait_for(lambda: "web page" in ui.text(ui.wait(css=".modal table")), 10, "the new forward's row")
    saved = value_of(api(ui.wd, {"cmd": "listForwards", "hostId": None}), "forwards")
    check(len(saved) == 1 and saved[0]["bindAddress"] == "127.0.0.1" and saved[0]["bindPort"] == 0
          and saved[0]["targetPort"] == web_server(ctx), f"saved: {saved}")
    ctx.forward_id = saved[0]["id"]


def test_a_started_forward_carries_the_page(ui, ctx):
    ui.click(ui.button("Start", ".modal"))
    # The host was saved without a test: the forward's connection asks about its key.
    ui.dialog("Unknown host key", timeout=20)
    ui.shot("forward-host-key-question")
    ui.click(ui.button("Trust and connect"))
    wait_for(lambda: "Active" in ui.text(ui.wait(css=".modal table")), 20, "the forward to become active")
    active = active_forwards(ui)
    check(len(active) == 1 and active[0]["forwardId"] == ctx.forward_id, f"active: {active}")
    port = active[0]["boundPort"]
    check(f"127.0.0.1:{port}" in ui.text(ui.wait(css=".modal table")), "the row shows the address")
    ui.shot("forwards-dialog-active")
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=10) as reply:
        body = reply.read()
    check(body == PAGE, f"page: {body!r}")
    wait_for(lambda: active_forwards(ui)[0]["bytesDown"] > len(PAGE), 10, "the received bytes to be counted")
    ctx.bound_port = port


def test_the_tunnels_drawer_shows_and_stops_it(ui, ctx):
    ui.click(ui.button("Close", ".modal"))
    ui.gone(".modal")
    ui.click(ui.button("Tunnels 1"))
    drawer = ui.wait(css="aside.tunnels-drawer", what="the tunnels drawer")
    wait_for(lambda: "0 open / 1 total" in ui.text(drawer), 10, "the drawer's connection counts")
    text = ui.text(drawer)
    check("1 active" in text and "web page" in text and f"127.0.0.1:{ctx.bound_port}" in text, text)
    ui.shot("tunnels-drawer")
    ui.click(ui.button("Stop", ".tunnels-drawer"))
    ui.gone("aside.tunnels-drawer", what="the drawer to close with its last tunnel")
    check(active_forwards(ui) == [], "the forward still runs")
    check(not ui.xall("//button[starts-with(normalize-space(.),'Tunnels')]"), "the status-bar button stays")


def save_forward(ui, ctx, label, bind_port, target_port):
    forward = {"id": "00000000-0000-0000-0000-000000000000", "hostId": host_named(ui.wd, "web-01")["id"],
               "label": label, "kind": "local", "bindAddress": "127.0.0.1", "bindPort": bind_port,
               "targetHost": "127.0.0.1", "targetPort": target_port, "autoStart": False, "accountId": None}
    return value_of(api(ui.wd, {"cmd": "saveForward", "forward": forward}), "forward")["id"]


def rect(ui, css):
    return ui.js("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                 "return {left: r.left, right: r.right, top: r.top, bottom: r.bottom};", css)


def test_a_refused_destination_and_a_taken_port_are_told(ui, ctx):
    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))
    refused_port = closed.getsockname()[1]
    closed.close()
    refused = save_forward(ui, ctx, "refused", 0, refused_port)
    started = value_of(api(ui.wd, {"cmd": "startForward", "id": refused}), "activeForward")
    wait_for(lambda: active_forwards(ui)[0]["state"]["state"] == "active", 20, "the forward to become active")
    for _ in range(2):
        with socket.create_connection(("127.0.0.1", started["boundPort"]), timeout=10) as client:
            client.settimeout(10)
            check(client.recv(10) == b"", "the refused connection was not closed")
    wait_for(lambda: active_forwards(ui)[0].get("failedConnections") == 2, 15, "the failures to be counted",
             lambda: active_forwards(ui))
    ui.click(ui.button("Tunnels 1"))
    drawer = ui.wait(css="aside.tunnels-drawer", what="the tunnels drawer")
    reason = "2 connections failed, last: the server could not connect: "
    wait_for(lambda: reason in ui.text(drawer), 10, "the drawer to show the failures")
    check("Active" in ui.text(drawer), ui.text(drawer))
    # Beside the sidebar and above the status bar, covering neither.
    box, sidebar, bar = rect(ui, "aside.tunnels-drawer"), rect(ui, ".sidebar"), rect(ui, ".status-bar")
    check(box["left"] >= sidebar["right"] - 1 and box["bottom"] <= bar["top"] + 1, f"drawer {box}, sidebar {sidebar}, bar {bar}")
    ui.shot("tunnels-drawer-refused")
    ui.click(ui.button("Port forwards…", ".tunnels-drawer"))
    dialog = ui.dialog("Port forwards for web-01")
    wait_for(lambda: reason in ui.text(dialog), 10, "the forward list to show the failures")

    taken = socket.socket()
    taken.bind(("127.0.0.1", 0))
    taken.listen(1)
    try:
        save_forward(ui, ctx, "taken", taken.getsockname()[1], web_server(ctx))
        row = "//*[contains(@class,'modal')]//tr[td/div[normalize-space(.)='taken']]"
        ui.click(ui.wait(xpath=f"{row}//button[normalize-space(.)='Start']", timeout=10, what="the taken forward's row"))
        alert = ui.wait(xpath=f"{row}//*[@role='alert']", timeout=10, what="the start error")
        text = ui.text(alert)
        check(text.startswith(f"could not listen on 127.0.0.1:{taken.getsockname()[1]}: "), f"start error {text!r}")
        ui.shot("forwards-port-taken")
    finally:
        taken.close()
    ui.click(ui.wait(xpath=f"//*[contains(@class,'modal')]//tr[td/div[normalize-space(.)={xpath_text('refused')}]]"
                           "//button[normalize-space(.)='Stop']"))
    wait_for(lambda: active_forwards(ui) == [], 10, "the refused forward to stop")
    ui.click(ui.button("Close", ".modal"))
    ui.gone(".modal")


FLOWS = [
    test_gate_sets_up_the_vault,
    test_add_host_with_a_password_credential,
    test_forwards_dialog_and_the_editors_warning,
    test_a_started_forward_carries_the_page,
    test_the_tunnels_drawer_shows_and_stops_it,
    test_a_refused_destination_and_a_taken_port_are_told,
]

if __name__ == "__main__":
    sys.exit(flow_suite_main(FLOWS, __doc__))
