"""How long the window stalls while a 16 MiB answer streams in, and whether PARAR reaches the
stream midway, measured from outside through the accessibility bus.

A loopback OpenAI-compatible stand-in streams the answer in pieces of 4 KiB (server-sent
events), one every 4 ms (some 4 MiB a second, so that the press lands midway). The probe sends a prompt, then repeats one trivial
accessibility call (the window frame's extents, answered on Qt's GUI thread) and reports the
longest wait of one call while the answer streams; once half the answer is sent it presses
PARAR and reports how long the press took and how long until the stand-in saw the client
go. Not a test: it prints the figures. Run it with
tools/atspi/run.sh tools/atspi/long_answer_probe.py [--mib N] [--keep]."""

import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pyatspi

from checks import check, run_window
from session import AppSession
from stall_probe import frame_of

PIECE = 4096
COMPOSER = "Pergunte qualquer coisa…"


def piece_text(i):
    line = f"linha {i:08d} da resposta longa do probe " + "palavra " * 6
    text = ""
    while len(text) < PIECE - len(line):
        text += line + "\n"
    return text


class Stream:
    def __init__(self, total):
        self.total = total
        self.sent = 0
        self.started = threading.Event()
        self.gone_at = None  # monotonic time the client went, or None
        self.finished = False


def standin(stream):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"  # the body ends when the connection closes

        def log_message(self, *args):
            pass

        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length") or 0))
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.end_headers()
            stream.started.set()
            i = 0
            try:
                while stream.sent < stream.total:
                    text = piece_text(i)
                    event = {"choices": [{"delta": {"content": text}}]}
                    self.wfile.write(b"data: " + json.dumps(event).encode() + b"\n\n")
                    self.wfile.flush()
                    stream.sent += len(text)
                    i += 1
                    time.sleep(0.004)
                self.wfile.write(b"data: [DONE]\n\n")
                self.wfile.flush()
                stream.finished = True
            except (BrokenPipeError, ConnectionResetError):
                stream.gone_at = time.monotonic()

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def longest_wait_until(component, done, limit_s):
    worst = 0.0
    end = time.monotonic() + limit_s
    while not done() and time.monotonic() < end:
        t0 = time.monotonic()
        component.getExtents(pyatspi.DESKTOP_COORDS)
        worst = max(worst, time.monotonic() - t0)
        time.sleep(0.005)
    return worst * 1000.0


def scenario(w, stream, figures):
    frame = frame_of(w)
    component = frame.queryComponent()
    w.type_into(COMPOSER, "Escreva uma resposta muito longa.")
    w.press("Enviar")
    check(stream.started.wait(30), "the stand-in got the request")
    # Found before the answer grows: a walk of the tree takes longer as the transcript does.
    action = w.button("PARAR", timeout=10).queryAction()
    half = stream.total // 2
    figures["stream_stall_ms"] = longest_wait_until(component, lambda: stream.sent >= half, 300)
    figures["mib_at_stop"] = stream.sent / (1 << 20)
    t0 = time.monotonic()
    action.doAction(0)
    figures["stop_press_ms"] = (time.monotonic() - t0) * 1000.0
    gone = longest_wait_until(component, lambda: stream.gone_at is not None or stream.finished, 60)
    figures["after_stop_stall_ms"] = gone
    if stream.gone_at is not None:
        figures["stop_to_disconnect_ms"] = (stream.gone_at - t0) * 1000.0
    check(stream.gone_at is not None and not stream.finished,
          f"PARAR ended the stream midway ({stream.sent} of {stream.total} bytes sent)")
    w.wait_for(("push button",), "Enviar", timeout=30)
    figures["after_stop_idle_stall_ms"] = longest_wait_until(component, lambda: False, 2.0)


def main():
    keep = "--keep" in sys.argv
    mib = 16
    if "--mib" in sys.argv:
        mib = int(sys.argv[sys.argv.index("--mib") + 1])
    stream = Stream(mib << 20)
    server = standin(stream)
    url = f"http://127.0.0.1:{server.server_address[1]}/v1"
    s = AppSession(keep=keep)
    figures = {}
    code = run_window(s, keep, "long answer probe", lambda w: scenario(w, stream, figures),
                      seed=lambda conn: s.add_keyless_brain(conn, "Casa", url, "probe"))
    for key, value in figures.items():
        print(f"{key}={value:.1f}")
    return code


if __name__ == "__main__":
    sys.exit(main())
