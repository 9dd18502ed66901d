"""A loopback OpenAI-compatible stand-in for council scenarios: logs every request and gives
fixed replies. Seats answer with a position and "CONCORDANCIA: 90", the chair (its system
text names the PRESIDENTE) with a fixed report. In "hold" mode every request waits until
the mode changes back (a round that never ends, for cancels)."""

import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

REPORT = "## Relatório\nMigrar em duas fases, começando pelos relatórios."
POSITION = "Migrar em duas fases reduz o risco.\nCONCORDANCIA: 90"


def serve_posts(do_post):
    """A quiet loopback HTTP/1.1 server on a free port whose POSTs go to `do_post(handler)`,
    serving on a daemon thread."""

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_POST(self):
            do_post(self)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def base_url_of(server):
    return f"http://127.0.0.1:{server.server_address[1]}/v1"


class StandIn:
    def __init__(self):
        self.requests = []  # (path, body json)
        self.lock = threading.Condition()
        self.hold = False
        self.server = serve_posts(self._answer)

    def _answer(self, handler):
        length = int(handler.headers.get("Content-Length") or 0)
        raw = handler.rfile.read(length)
        try:
            body = json.loads(raw)
        except ValueError:
            body = {}
        with self.lock:
            self.requests.append((handler.path, body))
            self.lock.notify_all()
            while self.hold:
                self.lock.wait(0.2)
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
            handler.send_response(200)
            handler.send_header("Content-Type", "application/json")
            handler.send_header("Content-Length", str(len(reply)))
            handler.end_headers()
            handler.wfile.write(reply)
        except OSError:
            pass  # the client gave up (a cancelled run)

    @property
    def base_url(self):
        return base_url_of(self.server)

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
