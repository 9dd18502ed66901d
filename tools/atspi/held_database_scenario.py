"""Another program holds the database (sqlite3's BEGIN EXCLUSIVE) when a prompt is sent to a
keyless custom brain on a loopback stand-in: the prompt's row is refused, the answer is held
by the stand-in until then, and the lock goes just after the answer ends. Both rows are then
stored, the composer's draft is cleared in the database, and the chat ends saying the
conversation is stored, with no text left saying a row was not.
Run it with tools/atspi/run.sh tools/atspi/held_database_scenario.py [--keep]."""

import json
import sqlite3
import sys
import threading
import time

from checks import check, run_window
from driver import name_of, walk
from openai_standin import base_url_of, serve_posts
from session import AppSession

COMPOSER = "Pergunte qualquer coisa…"
PROMPT = "Qual é a capital do Peru?"
STORED = "A conversa foi gravada no banco de dados."
NOT_STORED = "não foi guardado"


class StandIn:
    """Streams a two-piece answer once `release` is set."""

    def __init__(self):
        self.asked = threading.Event()
        self.release = threading.Event()
        self.answered = threading.Event()
        self.server = serve_posts(self._answer)

    def _answer(self, handler):
        handler.rfile.read(int(handler.headers.get("Content-Length") or 0))
        self.asked.set()
        self.release.wait(120)
        handler.send_response(200)
        handler.send_header("Content-Type", "text/event-stream")
        handler.end_headers()
        for piece in ("Lima é ", "a capital."):
            event = {"choices": [{"delta": {"content": piece}}]}
            handler.wfile.write(b"data: " + json.dumps(event).encode() + b"\n\n")
            handler.wfile.flush()
        handler.wfile.write(b"data: [DONE]\n\n")
        handler.wfile.flush()
        self.answered.set()

    @property
    def base_url(self):
        return base_url_of(self.server)


def chat_notices(w):
    return [t for t in (name_of(n) for n in walk(w.app)) if t and "banco de dados" in t]


def wait_until(done, timeout):
    end = time.monotonic() + timeout
    while not done() and time.monotonic() < end:
        time.sleep(0.2)
    return done()


def scenario(s, w, standin):
    other = sqlite3.connect(s.db_path, timeout=0, isolation_level=None)
    w.type_into(COMPOSER, PROMPT)
    time.sleep(1.0)  # the draft's autosave (500 ms after the last edit) writes before the lock
    other.execute("BEGIN EXCLUSIVE")
    try:
        w.press("Enviar")
        check(standin.asked.wait(30), "the stand-in got the request")
        # The prompt's row waits out its busy wait and is refused.
        check(wait_until(lambda: "database is locked" in s.log(), 60),
              "the prompt's row is refused while the lock is held")
        standin.release.set()
        check(standin.answered.wait(30), "the stand-in sent the whole answer")
        time.sleep(0.3)
    finally:
        other.execute("ROLLBACK")  # the lock goes just after the answer ends
        other.close()
    check(wait_until(lambda: any(STORED in t for t in chat_notices(w)), 30),
          f"the chat says the conversation is stored ({chat_notices(w)})")
    said = chat_notices(w)
    check(not any(NOT_STORED in t for t in said), f"no text says a row was not stored ({said})")
    with sqlite3.connect(s.db_path) as conn:
        rows = conn.execute("SELECT role, content FROM messages ORDER BY rowid").fetchall()
        draft = conn.execute(
            "SELECT value FROM app_settings WHERE key = 'council_draft_v1'").fetchall()
    check([r[0] for r in rows] == ["user", "advisor"] and rows[0][1] == PROMPT,
          f"the prompt and the answer are stored ({rows})")
    check(draft in ([], [("",)]), f"the draft's clear at the send is stored ({draft})")


def main():
    keep = "--keep" in sys.argv
    standin = StandIn()
    s = AppSession(keep=keep)
    return run_window(s, keep, "held database", lambda w: scenario(s, w, standin),
                      seed=lambda conn: s.add_keyless_brain(conn, "Casa", standin.base_url,
                                                            "probe"))


if __name__ == "__main__":
    sys.exit(main())
