#!/usr/bin/env python3
"""The chaos test: the real lumvane against a hostile agent, pressed by a walker.

One round per start section: the stand-in agent serves the records, the
hostile agent (agent.py) breaks them on the way, lumvane (a sanitizer build)
opens the section, and the walker (walk.py) presses what the page offers. A
round fails when lumvane ends by itself, or its standard error carries a
sanitizer report or a critical warning. Run it inside a display and a session
bus, as tools/test does:

  xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
    python3 tools/chaos/chaos.py --build build/test/asan
  ... --seed 1014 --section timetravel:projects --kinds times --verbose   # one round by hand
  ... --kinds all                                                         # every kind

--kinds (or LUMVANE_CHAOS_KINDS) takes kind names, "default" or "all"; see
--list-kinds. A round's seed is the base seed plus its number, and a failed
round prints the line that repeats it.
"""

import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no caches left in the checkout

import agent  # noqa: E402

# The kinds of hostility that today's lumvane survives; each of the others
# finds a fault still open, and moves up here once its fix has landed.
DEFAULT_KINDS = ["types", "nulls", "negative", "utf8", "markup", "errors", "events", "malformed", "cutoff",
                 "bigline", "huge", "times", "longtext", "nesting"]
PENDING_KINDS = []

# Pages that are reached through a volume rather than the sidebar.
EXTRA_SECTIONS = ["new", "timetravel:projects", "policy:projects"]

REPORT = re.compile(r"AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|runtime error:|CRITICAL|"
                    r"X Window System error|BadAlloc|Segmentation fault|stack-overflow")


def sections():
    """The section ids of the sidebar, read from the section table, then the pages under a volume."""
    text = open(os.path.join(TOP, "cli/internal/gui/sections.cpp"), encoding="utf-8").read()
    ids = re.findall(r'\{"([a-z][a-z-]*)", "[^"]*", "io\.lumvane\.', text)
    return ids + EXTRA_SECTIONS


def parse_kinds(spec):
    out = []
    for k in spec.split(","):
        k = k.strip()
        if k == "default":
            out += DEFAULT_KINDS
        elif k == "all":
            out += list(agent.KINDS)
        elif k == "pending":
            out += PENDING_KINDS
        elif k in agent.KINDS:
            out.append(k)
        elif k:
            raise SystemExit(f"chaos: unknown kind {k!r}; known: {', '.join(agent.KINDS)}")
    return sorted(set(out), key=list(agent.KINDS).index)


def wait_for(path, proc, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if os.path.exists(path):
            return True
        if proc.poll() is not None:
            return False
        time.sleep(0.05)
    return False


def stop(proc, grace=5):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def describe(rc):
    if rc is None:
        return "running"
    if rc < 0:
        try:
            return f"killed by {signal.Signals(-rc).name}"
        except ValueError:
            return f"killed by signal {-rc}"
    return f"exit status {rc}"


def report_lines(text, limit=40):
    """The report lines with a little context, and the first frames in our own code below each."""
    lines = text.splitlines()
    out, last = [], -1
    for i, line in enumerate(lines):
        if i <= last or not REPORT.search(line):
            continue
        end = min(i + 6, len(lines))
        out += lines[max(i - 1, last + 1):end]
        ours = 0
        for j in range(end, min(i + 300, len(lines))):
            if ours == 3 or REPORT.search(lines[j]) and j > end:
                break
            if "/cli/" in lines[j] and lines[j].lstrip().startswith("#"):
                out.append(lines[j])
                ours += 1
                last = j
        last = max(last, end - 1)
        if len(out) >= limit:
            break
    return out[:limit]


def run_round(args, number, scenario, section, seed, kinds):
    from walk import Walker  # needs the accessibility bus, so only here

    build = args.build
    sim = os.path.join(build, "cli/cmd/lumvane-agent-sim/lumvane-agent-sim")
    app = os.path.join(build, "cli/cmd/lumvane/lumvane")
    d = tempfile.mkdtemp(prefix="lumvane-chaos-")
    up, sock = os.path.join(d, "sim.sock"), os.path.join(d, "agent.sock")
    procs = []
    started = time.monotonic()
    outcome, details = "ok", []
    walker = None
    try:
        simp = subprocess.Popen([sim, "--socket", up, "--scenario", scenario, "--quiet"],
                                stdout=subprocess.DEVNULL, stderr=open(os.path.join(d, "sim.err"), "wb"))
        procs.append(simp)
        if not wait_for(up, simp, 20):
            raise RuntimeError("the stand-in agent did not start")
        agp = subprocess.Popen([sys.executable, os.path.join(HERE, "agent.py"), "--listen", sock, "--upstream", up,
                                "--seed", str(seed), "--kinds", ",".join(kinds),
                                "--log", os.path.join(d, "requests.log")] + (["--trace"] if args.verbose else []),
                               stdout=subprocess.DEVNULL, stderr=open(os.path.join(d, "agent.err"), "wb"))
        procs.append(agp)
        if not wait_for(sock, agp, 20):
            raise RuntimeError("the hostile agent did not start")

        env = dict(os.environ)
        env.pop("GTK_A11Y", None)
        env.update({
            "ZORVA_AGENT_SOCKET": sock,
            "LUMVANE_CONFIG_DIR": os.path.join(d, "config"),
            "LUMVANE_START_SECTION": section,
            "ADW_DISABLE_PORTAL": "1",
            "GSK_RENDERER": "cairo",
            "GDK_DISABLE": "gl",
            # Leaks are the sanitizer test's business; the walker ends lumvane with a signal.
            "ASAN_OPTIONS": "detect_leaks=0:abort_on_error=1",
            "UBSAN_OPTIONS": "print_stacktrace=1",
        })
        errpath = os.path.join(d, "lumvane.err")
        lum = subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL, stderr=open(errpath, "wb"))
        procs.append(lum)

        deadline = time.monotonic() + args.round_seconds
        walker = Walker(lum.pid, random.Random(seed), deadline, args.max_presses, lambda: lum.poll() is None,
                        say=lambda s: print(s, flush=True), verbose=args.verbose)
        root = walker.find_app(args.start_seconds)
        if root is None and lum.poll() is None:
            # Waiting out the time-outs of lost answers is no fault; a crash meanwhile still is.
            outcome = "no window"
            waited = min(args.start_seconds, args.round_seconds)
            details.append(f"lumvane showed no window within {waited:g} s; nothing was pressed")
        elif root is not None:
            if args.verbose:
                print(f"    window after {time.monotonic() - started:.1f} s", flush=True)
            walker.run(root)
        rc = lum.poll()
        if rc == 0 and walker.may_have_quit():
            details.append("lumvane ended right after a menu item without a name was pressed: taken as its Quit")
        elif rc is not None:
            outcome = "fail"
            details.append(f"lumvane ended by itself: {describe(rc)}")
        stop(lum)
        err = open(errpath, "rb").read().decode("utf-8", "replace")
        lines = report_lines(err)
        if lines:
            outcome = "fail"
            details.append("lumvane's standard error:")
            details += ["  | " + line[:300] for line in lines]
        elif outcome == "fail" and err.strip():
            details.append("last lines of lumvane's standard error:")
            details += ["  | " + line[:300] for line in err.strip().splitlines()[-15:]]
        agent_err = open(os.path.join(d, "agent.err"), "rb").read().decode("utf-8", "replace")
        if args.verbose:
            for line in agent_err.splitlines():
                print("    " + line, flush=True)
        # A hostile agent that broke down would leave calls unanswered, and the round would prove nothing.
        if agp.poll() is not None or "Traceback" in agent_err:
            outcome = "fail"
            details.append("harness: the hostile agent failed" +
                           (f" ({describe(agp.returncode)})" if agp.poll() is not None else ""))
            details += ["  | " + line for line in agent_err.splitlines()[-12:]]
    except RuntimeError as e:
        outcome = "fail"
        details.append(f"harness: {e}")
    finally:
        for p in reversed(procs):
            stop(p)
        if outcome == "fail" and args.keep:
            kept = os.path.join(args.keep, f"round-{number}-{seed}")
            shutil.rmtree(kept, ignore_errors=True)
            shutil.copytree(d, kept, ignore=shutil.ignore_patterns("*.sock"))
            details.append(f"files kept in {kept}")
        shutil.rmtree(d, ignore_errors=True)
    presses = walker.presses if walker else 0
    dialogs = walker.dialogs if walker else 0
    label = section if scenario == args.scenario else f"{section} ({scenario})"
    print(f"round {number:2d}  seed {seed}  {label:<22} {presses:3d} presses {dialogs:3d} opened  "
          f"{time.monotonic() - started:5.1f} s  {outcome}", flush=True)
    if outcome != "ok":
        for line in details:
            print("    " + line, flush=True)
        print(f"    again: python3 tools/chaos/chaos.py --build {build} --seed {seed} --section '{section}' "
              f"--scenario {scenario} --kinds {','.join(kinds)}", flush=True)
    return outcome != "fail", presses


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(TOP, "build/test/asan"),
                    help="build tree with lumvane and lumvane-agent-sim")
    ap.add_argument("--kinds", default=os.environ.get("LUMVANE_CHAOS_KINDS", "default"))
    ap.add_argument("--seed", type=int, default=int(os.environ.get("LUMVANE_CHAOS_SEED", "1000")),
                    help="seed of the first round; with --section, the round's own seed")
    ap.add_argument("--section", action="append", help="run only this start section (repeatable)")
    ap.add_argument("--scenario", default="admin", help="the stand-in agent's scenario")
    ap.add_argument("--signed-out", action=argparse.BooleanOptionalAction, default=True,
                    help="add a round on the signed-out scenario's first page")
    ap.add_argument("--round-seconds", type=float, default=15)
    ap.add_argument("--start-seconds", type=float, default=20,
                    help="how long lumvane may take to show its window (within the round's time)")
    ap.add_argument("--max-presses", type=int, default=40)
    ap.add_argument("--keep", metavar="DIR", help="copy each failed round's files (logs, requests) into DIR")
    ap.add_argument("--verbose", action="store_true", help="print each press")
    ap.add_argument("--list-kinds", action="store_true")
    args = ap.parse_args()

    if args.list_kinds:
        for k, what in agent.KINDS.items():
            state = "default" if k in DEFAULT_KINDS else "pending"
            print(f"{k:<10} {state:<8} {what}")
        return 0
    kinds = parse_kinds(args.kinds)
    rounds = [(args.scenario, s) for s in (args.section or sections())]
    if args.signed_out and not args.section:
        rounds.append(("signed-out", "volumes"))
    print(f"chaos: {len(rounds)} rounds, kinds {','.join(kinds) or 'none'}", flush=True)
    started = time.monotonic()
    failed = pressed = 0
    for n, (scenario, section) in enumerate(rounds):
        seed = args.seed if args.section else args.seed + n
        ok, presses = run_round(args, n, scenario, section, seed, kinds)
        failed += not ok
        pressed += presses
    if pressed == 0:
        # No press in any round: the accessible tree was not there to walk.
        print("chaos: nothing was pressed in any round; is accessibility off (GTK_A11Y) or the bus missing?")
    print(f"chaos: {len(rounds) - failed} rounds passed, {failed} failed ({time.monotonic() - started:.0f} s)", flush=True)
    return 1 if failed or pressed == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
