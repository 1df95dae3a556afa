#!/usr/bin/env python3
"""A hostile agent for the chaos test.

It listens where lumvane looks for its agent and hands every request on to a
stand-in agent (lumvane-agent-sim), so the records it starts from are the ones
the pages really read, with every key they know. On the way back it breaks the
answers and events, and between them writes lines of its own, after the kinds
of hostility it was asked for (KINDS below). Each answer's breakage is drawn
from the seed, the method and how often that method was asked, so one seed
breaks the same calls the same way from run to run.

  agent.py --listen SOCK --upstream SOCK --seed N --kinds a,b,c [--log FILE]
"""

import argparse
import json
import os
import random
import socket
import sys
import threading
import time

# Every kind of hostility this agent knows, with what it does.
KINDS = {
    "types": "a field of a record takes a value of another type (or the whole answer does)",
    "nulls": "a field, or the whole answer, is null",
    "negative": "numbers turn negative: -1, minus themselves, -2^31, -2^53",
    "huge": "numbers at and past the 64-bit edges, and 1e308",
    "times": "times far off: year 1, 9999, 275760, before 1970, out of range fields",
    "longtext": "texts of 4 KiB, 64 KiB and 1 MiB, with and without spaces",
    "utf8": "texts with lone surrogate escapes, NUL, bidi controls and raw invalid UTF-8 bytes",
    "markup": "texts that are markup, entities or printf formats",
    "errors": "answers turn into errors with odd codes, 10 KB messages, odd status and data",
    "events": "unknown events, known events with wrong-typed payloads, a burst of 200 events",
    "malformed": "lines that are not JSON-RPC answers, stray and doubled replies",
    "cutoff": "an answer cut off halfway by closing the connection",
    "bigline": "one answer padded to a 50 MB line",
    "nesting": "a field holds arrays and objects nested 100,000 deep",
}

# The first answers of a connection are the program's start: lose one and it
# only waits out a time-out before it shows a window, so those answers are
# broken in readable ways only, and the cut-off and the 50 MB line come later.
GRACE = 6
LOSSY = {"utf8"}

# Kinds that change an answer's value or the answer itself.
ANSWER_KINDS = ["types", "nulls", "negative", "huge", "times", "longtext", "utf8", "markup", "errors", "nesting"]

# Raw bytes cannot live in a Python text; a marker stands in and is swapped
# for invalid UTF-8 once the line is encoded.
RAW_MARK = "\x01RAW\x01"
RAW_BYTES = [b"\xff\xfe", b"\xc0\x80", b"\xed\xa0\x80", b"\xe2\x82", b"\x80"]

EVENT_FOR = {
    "volumes.list": "volumes.changed",
    "mount.state": "mount.changed",
    "auth.status": "auth.changed",
    "vm.status": "vm.changed",
}
KNOWN_EVENTS = ["volumes.changed", "mount.changed", "auth.changed", "vm.changed", "vm.progress",
                "appliance.progress", "history.progress"]


def log(msg):
    print("chaos-agent: " + msg, file=sys.stderr, flush=True)


def wrong_type(v, rng):
    choices = [0, -1, 3.5, "", "x", True, False, [], [1, "a", None], {}, {"a": 1}]
    if isinstance(v, bool):
        choices = ["true", 1, [], {}, None]
    elif isinstance(v, (int, float)):
        choices = [str(v), [v], {"value": v}, True, ""]
    elif isinstance(v, str):
        choices = [7, -1, 1.5, True, [v], {"text": v}, []]
    elif isinstance(v, list):
        choices = [{}, {"0": v[0] if v else 1}, "list", 3, True]
    elif isinstance(v, dict):
        choices = [[], [v], "object", 0, False]
    return rng.choice(choices)


def negative(v, rng):
    return rng.choice([-1, -v if v else -1, -(2**31), -(2**53), -0.5, -1e9])


def huge(v, rng):
    return rng.choice([2**63 - 1, 2**63, -(2**63), -(2**63) - 1, 2**64, 2**64 - 1, 18446744073709551616.0,
                       9.3e18, 1e308, -1e308, 2**53 + 1, 1.7976931348623157e308])


FAR_TIMES = ["0001-01-01T00:00:00Z", "9999-12-31T23:59:59Z", "+275760-09-13T00:00:00Z", "1969-12-31T23:59:59Z",
             "1900-01-01T00:00:00Z", "2026-13-45T25:61:61Z", "2026-02-30T00:00:00+99:99", "-0001-01-01T00:00:00Z",
             "99999999999-01-01T00:00:00Z", "2026-01-01T00:00:00.123456789123Z", "T", ""]


def looks_like_time(key, v):
    if isinstance(v, str):
        return len(v) >= 10 and v[4:5] == "-" and v[:4].isdigit()
    k = key.lower()
    return isinstance(v, (int, float)) and not isinstance(v, bool) and (
        k.endswith("_at") or "time" in k or "since" in k or k in ("ts", "at", "when", "until", "eta"))


def far_time(v, rng):
    if isinstance(v, str):
        return rng.choice(FAR_TIMES)
    return rng.choice([-(2**62), 2**62, 253402300800, -62135596801, 1e18, -1, 2**53])


def long_text(v, rng):
    n = rng.choice([4096, 65536, 1 << 20])
    unit = rng.choice(["x", "word ", "ÿ\u0301", "\U0001F600", "a\n"])
    return (unit * (n // len(unit.encode()) + 1))[:n]


def utf8_text(v, rng):
    base = v if isinstance(v, str) else "text"
    bad = rng.choice(["\ud800", "\udfff", "\udc00\ud800", "\x00", "\u202e", "\ufeff", "\uffff", "\U0010ffff",
                      "\u0301\u0301\u0301", RAW_MARK])
    return base[:8] + bad + base[8:]


def markup_text(v, rng):
    return rng.choice(["<b>bold</b>", "<span foreground='red' size='500000'>x</span>", "<unclosed", "&amp; & &#0; &",
                       "</span></b>", "%s%s%s%n%d", "{0} {} %1$s", "<a href='x'>link</a>", "<big><big><big>big",
                       "\\n\\t\\\\", "\n\n\n", "\t\r"]) + (v if isinstance(v, str) else "")


LEAF = {
    "types": lambda k, v, r: wrong_type(v, r),
    "nulls": lambda k, v, r: None,
    "negative": lambda k, v, r: negative(v, r) if isinstance(v, (int, float)) and not isinstance(v, bool) else v,
    "huge": lambda k, v, r: huge(v, r) if isinstance(v, (int, float)) and not isinstance(v, bool) else v,
    "times": lambda k, v, r: far_time(v, r) if looks_like_time(k, v) else v,
    "longtext": lambda k, v, r: long_text(v, r) if isinstance(v, str) else v,
    "utf8": lambda k, v, r: utf8_text(v, r) if isinstance(v, str) else v,
    "markup": lambda k, v, r: markup_text(v, r) if isinstance(v, str) else v,
}

NEST_MARK = "\x01NEST\x01"


def mutate_value(kind, value, rng, p):
    """Returns the value with some of its fields broken after kind, and how many."""
    hits = 0

    def go(key, v):
        nonlocal hits
        if isinstance(v, (dict, list)) and key and kind in ("types", "nulls") and rng.random() < p * 0.3:
            # A field that holds a record or a list is a field too.
            hits += 1
            return None if kind == "nulls" else wrong_type(v, rng)
        if isinstance(v, dict):
            out = {}
            for k, x in v.items():
                out[k] = go(k, x)
            return out
        if isinstance(v, list):
            return [go(key, x) for x in v]
        return leaf(key, v)

    def leaf(key, v):
        nonlocal hits
        if rng.random() >= p:
            return v
        if kind == "nesting":
            # One deep value per line is enough, and keeps the line near 300 KB.
            if hits:
                return v
            hits += 1
            return NEST_MARK
        nv = LEAF[kind](key, v, rng)
        if nv is not v:
            hits += 1
        return nv

    # Containers themselves also get replaced by the type kinds.
    def go_top(v):
        nonlocal hits
        if kind in ("types", "nulls") and rng.random() < 0.1:
            hits += 1
            return None if kind == "nulls" else wrong_type(v, rng)
        return go("", v)

    out = go_top(value)
    if hits == 0 and kind == "nesting":
        out = {"deep": NEST_MARK, "was": out}
        hits = 1
    return out, hits


def odd_error(rng, whole=False):
    codes = [-32003, -32004, -32603, -32700, -32601, 0, 1, 404, 2**31, -(2**63), 2**63 - 1]
    # A code that is no integer makes the line unreadable, and the call waits for its time-out.
    code = rng.choice(codes if whole else codes + [1.5, -32003.0, "-32003", None])
    body = rng.choice(["<b>failed</b> ", "line\n", "word ", "ä€\U0001F600 ", "%s%n ", "x"])
    message = (body * (10240 // len(body.encode()) + 1))[:10240]
    err = {"code": code, "message": message}
    r = rng.random()
    if r < 0.3:
        err["status"] = rng.choice([-1, 2**40, 0, 503])
    if code == -32004 or r > 0.7:
        err["data"] = rng.choice([None, "data", [1, 2], {"fingerprint": 5, "api": [], "subject": None},
                                  {"fingerprint": "AB:" * 3000, "api": "<b>x</b>", "pem": 7}, {}])
    return err


def encode(obj):
    try:
        data = json.dumps(obj, ensure_ascii=False, allow_nan=False, separators=(",", ":")).encode("utf-8")
    except UnicodeEncodeError:
        # Lone surrogates go out as JSON escapes, which is how a faulty agent sends them.
        data = json.dumps(obj, ensure_ascii=True, allow_nan=False, separators=(",", ":")).encode()
    raw = json.dumps(RAW_MARK)[1:-1].encode()
    if raw in data:
        parts = data.split(raw)
        data = parts[0] + b"".join(RAW_BYTES[i % len(RAW_BYTES)] + p for i, p in enumerate(parts[1:]))
    nest = json.dumps(NEST_MARK).encode()
    if nest in data:
        data = data.replace(nest, b"[" * 50000 + b'{"a":' * 50000 + b"1" + b"}" * 50000 + b"]" * 50000)
    return data + b"\n"


class Conn:
    def __init__(self, agent, client, index):
        self.agent = agent
        self.client = client
        self.index = index
        self.wmu = threading.Lock()
        self.methods = {}
        self.counts = {}
        self.good = {}
        self.replies = 0
        self.closed = False
        self.subscribed = False
        self.kinds = agent.kinds
        self.rng = random.Random(f"{agent.seed}/conn/{index}")
        self.cut_at = self.rng.randint(GRACE + 2, 40) if "cutoff" in self.kinds and index == 0 else -1
        self.big_at = self.rng.randint(GRACE + 1, GRACE + 10) if "bigline" in self.kinds and index == 0 else -1
        self.upstream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.upstream.connect(agent.upstream)

    def write(self, data):
        with self.wmu:
            if self.closed:
                return
            try:
                self.client.sendall(data)
            except OSError:
                self.close()

    def close(self):
        self.closed = True
        for s in (self.client, self.upstream):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def start(self):
        for target in (self.from_client, self.from_upstream, self.inject):
            threading.Thread(target=target, daemon=True).start()

    def from_client(self):
        f = self.client.makefile("rb")
        try:
            for line in f:
                try:
                    req = json.loads(line)
                    if isinstance(req, dict) and "id" in req:
                        self.methods[req["id"]] = req.get("method", "")
                        if req.get("method") == "events.subscribe":
                            self.subscribed = True
                except ValueError:
                    pass
                self.agent.record(line)
                self.upstream.sendall(line)
        except OSError:
            pass
        self.close()

    def from_upstream(self):
        f = self.upstream.makefile("rb")
        try:
            for line in f:
                if self.closed:
                    break
                self.answer(line)
        except OSError:
            pass
        self.close()

    def answer(self, line):
        try:
            msg = json.loads(line)
        except ValueError:
            self.write(line)
            return
        if not isinstance(msg, dict):
            self.write(line)
            return
        if msg.get("event"):
            name = msg["event"]
            n = self.counts.get("event:" + name, 0)
            self.counts["event:" + name] = n + 1
            rng = random.Random(f"{self.agent.seed}/event/{name}/{n}")
            self.write(encode(self.break_value(msg, "result", rng, allow_error=False, what="event " + str(name))))
            return
        method = self.methods.pop(msg.get("id"), "")
        n = self.counts.get(method, 0)
        self.counts[method] = n + 1
        self.replies += 1
        if "result" in msg and method:
            self.good[method] = msg["result"]
        rng = random.Random(f"{self.agent.seed}/{method}/{n}")
        if self.replies == self.cut_at:
            data = encode(self.break_value(msg, "result", rng, what=method))
            log(f"conn {self.index}: cutting off the answer to {method} after {len(data) // 2} bytes")
            self.write(data[: max(1, len(data) // 2)])
            self.close()
            return
        if self.replies == self.big_at:
            msg = dict(msg)
            msg["padding"] = "p" * (50 * 1000 * 1000)
            log(f"conn {self.index}: a 50 MB line for {method}")
            self.write(encode(msg))
            return
        out = self.break_value(msg, "result", rng, whole=self.replies <= GRACE, what=method)
        self.write(encode(out))
        if "malformed" in self.kinds and rng.random() < 0.1:
            # The same answer again, and one for an id nobody asked.
            self.write(encode(out))
            stray = dict(out)
            stray["id"] = rng.choice([0, -1, 10**12, "1", None, [1], 1.5])
            self.write(encode(stray))

    def break_value(self, msg, key, rng, allow_error=True, whole=False, what=""):
        kinds = [k for k in ANSWER_KINDS if k in self.kinds and (allow_error or k != "errors")
                 and not (whole and k in LOSSY)]
        if not kinds or rng.random() < 0.4:
            if self.agent.trace:
                log(f"conn {self.index}: {what}: as it came")
            return msg
        kind = rng.choice(kinds)
        if self.agent.trace:
            log(f"conn {self.index}: {what}: {kind}")
        out = dict(msg)
        if kind == "errors":
            out.pop("result", None)
            out["error"] = odd_error(rng, whole)
            return out
        if key not in out:
            return msg
        out[key], _ = mutate_value(kind, out[key], rng, rng.choice([0.1, 0.3, 1.0]))
        return out

    def inject(self):
        rng = random.Random(f"{self.agent.seed}/inject/{self.index}")
        inject_kinds = [k for k in ("events", "malformed") if k in self.kinds]
        if not inject_kinds:
            return
        while not self.closed:
            time.sleep(rng.uniform(0.2, 1.2))
            if self.closed:
                return
            kind = rng.choice(inject_kinds)
            if kind == "events":
                if self.subscribed:
                    self.inject_event(rng)
            else:
                self.write(self.malformed_line(rng))

    def inject_event(self, rng):
        r = rng.random()
        if r < 0.05:
            payload = {"message": "burst"}
            data = b"".join(encode({"jsonrpc": "2.0", "event": rng.choice(KNOWN_EVENTS), "result": payload})
                            for _ in range(200))
            self.write(data)
            return
        if r < 0.25:
            name = rng.choice(["something.new", "volumes", "volumes.changed.x", "\u202eevent", "a" * 5000,
                               "history.progress"])
            self.write(encode({"jsonrpc": "2.0", "event": name, "result": wrong_type({}, rng)}))
            return
        if r < 0.35:
            # An event line whose name is not a text, or that also carries an id.
            self.write(encode({"jsonrpc": "2.0", "event": rng.choice([5, [], {}, True]), "result": {}}))
            self.write(encode({"jsonrpc": "2.0", "id": 1, "event": "volumes.changed", "result": []}))
            return
        name = rng.choice(KNOWN_EVENTS)
        source = {v: k for k, v in EVENT_FOR.items()}.get(name)
        payload = self.good.get(source) if source else {"message": "step 2 of 5", "fraction": 0.4}
        if payload is None or rng.random() < 0.4:
            payload = wrong_type(payload if payload is not None else {}, rng)
        else:
            kinds = [k for k in ANSWER_KINDS if k in self.kinds and k != "errors"] or ["types"]
            payload, _ = mutate_value(rng.choice(kinds), payload, rng, 0.3)
        self.write(encode({"jsonrpc": "2.0", "event": name, "result": payload}))

    def malformed_line(self, rng):
        return rng.choice([
            b"{\n", b"plain text\n", b"[]\n", b"null\n", b"42\n", b'"text"\n', b"\n", b"   \n",
            b'{"jsonrpc":"2.0","id":"7","result":{}}\n', b'{"jsonrpc":"2.0","id":1e400,"result":1}\n',
            b'{"jsonrpc":"2.0","id":3,"result":{"a":[1,2}\n', b'{"jsonrpc":"2.0","result":{},"error":null}\n',
            b'{"jsonrpc":"2.0","id":2,"error":"text"}\n', b'{"jsonrpc":"2.0","id":2,"error":{"code":"x"}}\n',
            b"\xff\xfe\xfd\n", b'{"a":1}{"b":2}\n', b"\x00\x00\x00\n", b"}" * 1000 + b"\n",
            b'{"jsonrpc":"2.0","id":-1,"result":null}\n', b'{"jsonrpc":"2.0","event":"","result":1}\n',
        ])


class Agent:
    def __init__(self, args):
        self.seed = args.seed
        self.kinds = set(k for k in args.kinds.split(",") if k)
        unknown = self.kinds - set(KINDS)
        if unknown:
            raise SystemExit("chaos-agent: unknown kinds: " + ",".join(sorted(unknown)))
        self.upstream = args.upstream
        self.trace = args.trace
        self.logf = open(args.log, "ab") if args.log else None
        self.lmu = threading.Lock()

    def record(self, line):
        if self.logf:
            with self.lmu:
                self.logf.write(line)
                self.logf.flush()

    def serve(self, path):
        if os.path.exists(path):
            os.unlink(path)
        srv = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        srv.bind(path)
        srv.listen(16)
        log(f"listening on {path} (seed {self.seed}, kinds {','.join(sorted(self.kinds)) or 'none'})")
        index = 0
        while True:
            client, _ = srv.accept()
            try:
                Conn(self, client, index).start()
            except OSError as e:
                log(f"upstream: {e}")
                client.close()
            index += 1


def main():
    ap = argparse.ArgumentParser(description="hostile agent for the chaos test")
    ap.add_argument("--listen", required=True)
    ap.add_argument("--upstream", required=True)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--kinds", default=",".join(KINDS))
    ap.add_argument("--log", help="append each request line to this file")
    ap.add_argument("--trace", action="store_true", help="say on standard error how each answer was broken")
    args = ap.parse_args()
    Agent(args).serve(args.listen)


if __name__ == "__main__":
    main()
