#!/usr/bin/env python3
# How long qrvm-dap takes for a step on a program of a million lines, by
# the clock of a client: from a request to its "stopped" event, forward
# (the machine runs one step), back (the recorder's view moves one step)
# and forward again over the recorded steps; medians and the slowest.
#   bench/dap_steps.py build/lsp/qrvm-dap
import json, os, subprocess, sys, tempfile, time
p = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
seq = 1
def send(cmd, args=None):
    global seq
    m = {"seq": seq, "type": "request", "command": cmd, "arguments": args or {}}
    seq += 1
    b = json.dumps(m).encode()
    p.stdin.write(b"Content-Length: %d\r\n\r\n" % len(b) + b); p.stdin.flush()
def recv():
    h = b""
    while not h.endswith(b"\r\n\r\n"):
        c = p.stdout.read(1)
        if not c: return None
        h += c
    n = int(h.split(b":")[1].strip().split(b"\r")[0])
    return json.loads(p.stdout.read(n))
def until(pred):
    while True:
        m = recv()
        if m is None: return None
        if pred(m): return m
import json, subprocess, sys, time
def timed(cmd, args, pred):
    t=time.perf_counter(); send(cmd, args); until(pred); return (time.perf_counter()-t)*1000
prog = os.path.join(tempfile.mkdtemp(), "big.qa")
lines = ["set 1 1000000 1", "set 2 1 1"] + ["plus 0 2 0 1"] * 999990 + ["put 0 1", "end"]
open(prog, "w").write("\n".join(lines) + "\n")
send("initialize", {"adapterID": "qrvm"}); until(lambda m: m.get("command") == "initialize")
t=time.perf_counter()
send("launch", {"program": prog}); until(lambda m: m.get("event") == "initialized")
send("setBreakpoints", {"source": {"path": prog}, "breakpoints": [{"line": 999000}]}); until(lambda m: m.get("command") == "setBreakpoints")
send("configurationDone"); until(lambda m: m.get("event") == "stopped")
print("run to line 999000: %.0f ms" % ((time.perf_counter()-t)*1000))
st = lambda m: m.get("event") == "stopped"
fw=[timed("next", {"threadId":1}, st) for i in range(200)]
bk=[timed("stepBack", {"threadId":1}, st) for i in range(200)]
fw2=[timed("next", {"threadId":1}, st) for i in range(200)]
trace=[timed("stackTrace", {"threadId":1}, lambda m: m.get("command")=="stackTrace") for i in range(50)]
var=[timed("variables", {"variablesReference":1}, lambda m: m.get("command")=="variables") for i in range(50)]
med=lambda x: sorted(x)[len(x)//2]
print("next (live) median %.2f ms max %.2f; stepBack median %.2f max %.2f; next (recorded) median %.2f max %.2f; stackTrace %.2f; variables %.2f" % (med(fw), max(fw), med(bk), max(bk), med(fw2), max(fw2), med(trace), med(var)))
send("disconnect"); until(lambda m: m.get("command") == "disconnect")
