"""A loopback OpenAI-compatible stand-in for council scenarios: logs every request and gives
fixed replies. Seats answer with a position and "CONCORDANCIA: 90", the chair (its system
text names the PRESIDENTE) with a fixed report. In "hold" mode every request waits until
the mode changes back (a round that never ends, for cancels)."""

import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

REPORT = "## Relatório\nMigrar em duas fases, começando pelos relatórios."
POSITION = "Migrar em duas fases reduz o risco.\nCONCORDANCIA: 90"


class StandIn:
    def __init__(self):
        self.requests = []  # (path, body json)
        self.lock = threading.Condition()
        self.hold = False
        outer = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                raw = self.rfile.read(length)
                try:
                    body = json.loads(raw)
                except ValueError:
                    body = {}
                with outer.lock:
                    outer.requests.append((self.path, body))
                    outer.lock.notify_all()
                    while outer.hold:
                        outer.lock.wait(0.2)
                system = ""
                for m in body.get("messages", []):
                    if m.get("role") == "system":
                        system = m.get("content") or ""
                text = REPORT if "PRESIDENTE" in system else POSITION
                reply = json.dumps({
                    "id": "cmpl-standin",
                    "object": "chat.completion",
                    "model": body.get("model", ""),
                    "choices": [{"index": 0, "finish_reason": "stop",
                                 "message": {"role": "assistant", "content": text}}],
                    "usage": {"prompt_tokens": 10, "completion_tokens": 10, "total_tokens": 20},
                }).encode()
                try:
                    self.send_response(200)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(reply)))
                    self.end_headers()
                    self.wfile.write(reply)
                except OSError:
                    pass  # the client gave up (a cancelled run)

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def base_url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}/v1"

    def count(self):
        with self.lock:
            return len(self.requests)

    def reset(self):
        with self.lock:
            self.requests.clear()

    def set_hold(self, on):
        with self.lock:
            self.hold = on
            self.lock.notify_all()

    def wait_count(self, n, timeout):
        with self.lock:
            return self.lock.wait_for(lambda: len(self.requests) >= n, timeout)

    def close(self):
        self.set_hold(False)
        self.server.shutdown()
        self.server.server_close()
