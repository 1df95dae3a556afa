#!/usr/bin/python3
"""What a screen reader finds on each page of lumvane.

Starts the stand-in agent and the desktop program of a build (under the
display and session bus it is given: run it through xvfb-run and
dbus-run-session), opens each start section in turn, and prints the
accessible tree of the window as a screen reader reads it: role, name and
the states that matter (focusable, checked, selected). Controls a user acts
on that have no name are listed last; the exit status is 1 when there are
any. One section: --section ID.

  tools/env xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \\
    /usr/bin/python3 tools/a11y.py --build build/dev [--section volumes] [--scenario admin] [--tree]
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

R = Atspi.Role
S = Atspi.StateType
# What a user acts on, and so must be named.
CONTROLS = {R.PUSH_BUTTON, R.TOGGLE_BUTTON, R.CHECK_BOX, R.RADIO_BUTTON, R.COMBO_BOX, R.SPIN_BUTTON, R.ENTRY,
            R.PASSWORD_TEXT, R.SLIDER, R.LIST_ITEM, R.MENU_ITEM, R.LINK}
if hasattr(R, "SWITCH"):
    CONTROLS.add(R.SWITCH)
WINDOW_CONTROLS = re.compile(r"^(close|minimize|maximize|restore)$", re.I)
HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)


def sections(admin):
    text = open(os.path.join(TOP, "cli/internal/gui/sections.cpp"), encoding="utf-8").read()
    ids = re.findall(r'\{"([a-z][a-z-]*)", "[^"]*", "io\.lumvane\.', text)
    return [i for i in ids if admin or not i.startswith("op-")] + ["new", "timetravel:projects", "policy:projects"]


def find_window(pid, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            a = desktop.get_child_at_index(i)
            if a is None or a.get_process_id() != pid:
                continue
            for j in range(a.get_child_count()):
                w = a.get_child_at_index(j)
                if w is not None and w.get_state_set().contains(S.SHOWING):
                    return w
        time.sleep(0.3)
    return None


def walk(node, depth, out, unnamed, path, named):
    try:
        states = node.get_state_set()
        if not states.contains(S.SHOWING):
            return
        role = node.get_role()
        name = (node.get_name() or "").strip()
    except Exception:
        return
    marks = [m for m, s in (("focusable", S.FOCUSABLE), ("checked", S.CHECKED), ("selected", S.SELECTED),
                            ("pressed", S.PRESSED)) if states.contains(s)]
    out.append("%s%s %r%s" % ("  " * depth, node.get_role_name(), name, (" [" + ",".join(marks) + "]") if marks else ""))
    if role in CONTROLS and name:
        named.setdefault((node.get_role_name(), name), 0)
        named[(node.get_role_name(), name)] += 1
    if role in CONTROLS and not name and not WINDOW_CONTROLS.match(name):
        unnamed.append("%s in %s" % (node.get_role_name(), " > ".join(p for p in path[-3:] if p) or "the window"))
    here = path + [name] if name and role not in CONTROLS else path
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            walk(child, depth + 1, out, unnamed, here, named)


def run(build, scenario, section, show_tree):
    sim = os.path.join(build, "cli/cmd/lumvane-agent-sim/lumvane-agent-sim")
    app = os.path.join(build, "cli/cmd/lumvane/lumvane")
    with tempfile.TemporaryDirectory() as d:
        sock = os.path.join(d, "agent.sock")
        simp = subprocess.Popen([sim, "--socket", sock, "--scenario", scenario, "--quiet"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(sock):
                break
            time.sleep(0.05)
        env = dict(os.environ, ZORVA_AGENT_SOCKET=sock, LUMVANE_CONFIG_DIR=os.path.join(d, "config"),
                   LUMVANE_START_SECTION=section, ADW_DISABLE_PORTAL="1", GSK_RENDERER="cairo", GDK_DISABLE="gl")
        env.pop("GTK_A11Y", None)
        lum = subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            win = find_window(lum.pid, 20)
            if win is None:
                return ["(no window)"], ["the window never showed"]
            time.sleep(1.5)  # the first status round and the page's loads
            out, unnamed, named = [], [], {}
            walk(win, 0, out, unnamed, [], named)
            # Several controls of one name on a page: a screen reader cannot
            # tell them apart (fine for one "Remove" per row, not for settings).
            same = ["%s %r x%d" % (r, n, c) for (r, n), c in sorted(named.items()) if c > 1]
            return (out if show_tree else []) + ["  same name: " + x for x in same], unnamed
        finally:
            lum.terminate()
            simp.terminate()
            for p in (lum, simp):
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build/dev")
    ap.add_argument("--scenario", default="admin")
    ap.add_argument("--section", action="append")
    ap.add_argument("--tree", action="store_true", help="print the whole tree, not only what is unnamed")
    args = ap.parse_args()
    Atspi.set_timeout(3000, 15000)
    missing = 0
    for section in args.section or sections(args.scenario == "admin"):
        tree, unnamed = run(args.build, args.scenario, section, args.tree)
        print("== %s: %d unnamed" % (section, len(unnamed)))
        for line in tree:
            print(line)
        for u in unnamed:
            print("  unnamed: " + u)
        missing += len(unnamed)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
