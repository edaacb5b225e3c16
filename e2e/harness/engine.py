"""Requests to the engine, sent from the page as the interface sends them: for setting up what a
flow needs and for checking what a flow left behind."""

import json
import os

from .outcomes import check, wait_for
from .sshd import ssh_server


def api(wd, command):
    """Sends one request from the page as the interface does; {ok, value|error}."""
    return wd.page("return await bridge.invoke('api', {request: {user: 'local', command: args[0]}});", command)


def vault_state(wd):
    r = api(wd, {"cmd": "vaultStatus"})
    check(r["ok"], f"vaultStatus: {r}")
    return r["value"]["value"]["state"]


def start_event_log(wd):
    r = wd.page("""
        window.__coreEvents = [];
        await bridge.listen('core://event', (e) => window.__coreEvents.push(e.payload));
        return true;""")
    check(r == {"ok": True, "value": True}, f"listen: {r}")


def wait_for_event(wd, predicate, what, timeout=10):
    found = []

    def seen():
        found[:] = [e for e in wd.execute("return window.__coreEvents || []") if predicate(e)]
        return bool(found)
    wait_for(seen, timeout, f"the {what} event",
             shows=lambda: [json.dumps(e)[:300] for e in wd.execute("return window.__coreEvents || []")[-8:]])
    return found[-1]


def clear_events(wd):
    """Empties the page's log of engine events, or starts one where the page has none: a page loaded
    afresh after a failed test lost the listener with the log."""
    if not wd.execute("if (!Array.isArray(window.__coreEvents)) return false; window.__coreEvents = []; return true;"):
        start_event_log(wd)


def log_text(ctx):
    path = os.path.join(ctx.data_dir, "logs", "qorvane.log")
    with open(path, encoding="utf-8") as f:
        return f.read()


def unlock(wd, ctx):
    if vault_state(wd) != "unlocked":
        r = api(wd, {"cmd": "vaultUnlock", "password": ctx.password})
        check(r["ok"] and r["value"]["value"]["state"] == "unlocked", f"unlock: {r}")



def open_terminal(wd, ctx):
    """A saved host on the test sshd with a key credential, and a terminal session opened on it with the
    host key accepted; answers the session's id."""
    server = ssh_server(ctx)
    if vault_state(wd) == "uninitialized":
        r = api(wd, {"cmd": "vaultInitialize", "password": ctx.password})
        check(r["ok"], f"vaultInitialize: {r}")
    unlock(wd, ctx)
    r = api(wd, {"cmd": "createCredential", "input": {"label": "e2e key", "secret": {
        "kind": "privateKey", "keyText": server.private_key_text(), "passphrase": None, "certificate": None}}})
    check(r["ok"] and r["value"]["kind"] == "credential", f"createCredential: {r}")
    credential = r["value"]["value"]["id"]
    r = api(wd, {"cmd": "createHost", "input": {
        "groupId": None, "name": "e2e sshd", "address": "127.0.0.1", "port": server.port,
        "overrides": {"username": "root", "credentialId": credential, "jumpHostId": None, "profileId": None},
        "tags": [], "color": None, "icon": None, "startDirectory": None, "monitoring": False, "serviceLinks": [],
        "notes": None}})
    check(r["ok"] and r["value"]["kind"] == "host", f"createHost: {r}")
    host = r["value"]["value"]["id"]
    clear_events(wd)
    r = api(wd, {"cmd": "openSession", "target": {"kind": "host", "hostId": host, "accountId": None},
                 "cols": 100, "rows": 30})
    check(r["ok"] and r["value"]["kind"] == "session", f"openSession: {r}")
    session = r["value"]["value"]["id"]
    # A host never seen before: the engine asks whether to trust its key.
    prompt = wait_for_event(wd, lambda e: e["event"] == "prompt", "host-key prompt", timeout=20)
    r = api(wd, {"cmd": "respondPrompt", "id": prompt["data"]["id"], "response": {"kind": "hostKey", "accept": True}})
    check(r["ok"], f"respondPrompt: {r}")
    wait_for_event(wd, lambda e: e["event"] == "sessionChanged" and e["data"]["session"]["id"] == session and
                   e["data"]["session"]["state"] == {"state": "connected"}, "connected session", timeout=20)
    return session


def value_of(r, kind):
    check(r["ok"] and r["value"]["kind"] == kind, f"expected a {kind} reply: {r}")
    return r["value"]["value"]


def tree_now(wd):
    return value_of(api(wd, {"cmd": "listTree"}), "tree")


def host_named(wd, name):
    hosts = [h for h in tree_now(wd)["hosts"] if h["name"] == name]
    check(len(hosts) == 1, f"hosts named {name}: {hosts}")
    return hosts[0]


def group_named(wd, name):
    groups = [g for g in tree_now(wd)["groups"] if g["name"] == name]
    check(len(groups) == 1, f"groups named {name}: {groups}")
    return groups[0]


def settings_now(ui):
    return value_of(api(ui.wd, {"cmd": "getSettings"}), "settings")
