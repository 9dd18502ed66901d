"""How long the window stalls when it reopens a stored conversation of 20,000 messages,
measured from outside through the accessibility bus, and how long until its last message is
on screen. The messages are written into the database before the start, by SQL from here.

History's row is pressed; the probe then repeats one trivial accessibility call (the window
frame's extents, answered on Qt's GUI thread) for a few seconds and reports the longest wait
of one call, and the time until a text with the last message shows. Not a test: it prints
the figures. Run it with tools/atspi/run.sh tools/atspi/transcript_probe.py [--messages N]
[--keep]."""

import sys
import time

import pyatspi

from checks import check, run_window
from driver import name_of, text_of, walk
from session import AppSession, seed_conversation
from stall_probe import frame_of

TITLE = "Conversa longa do probe"
PROBE_SECONDS = 6.0


def seed_probe_conversation(conn, count):
    seed_conversation(conn, TITLE, count,
                      lambda i, user: (f"pergunta {i} " if user else f"resposta {i} ") + "x" * 240,
                      "probe")
    return f"resposta {count - 1} "


def shows(list_node, text):
    for node in walk(list_node):
        if text in name_of(node) or text in text_of(node):
            return True
    return False


def scenario(w, figures, last):
    if not w.find_all(("push button",), "Histórico"):
        w.press("MEMÓRIA (grupo)")
    w.press("Histórico")
    row = w.wait_for("push button", contains=TITLE, timeout=30)
    frame = frame_of(w)
    component = frame.queryComponent()
    action = row.queryAction()
    t0 = time.monotonic()
    action.doAction(0)
    figures["press_ms"] = (time.monotonic() - t0) * 1000.0
    # The longest single call while the session loads and shows, and when its last message
    # appears in the transcript (looked for every 100 ms; a look walks the tree through the bus,
    # and the look that found it is printed as last_look_ms).
    worst, shown_at, looked = 0.0, None, 0.0
    transcript = None
    while time.monotonic() - t0 < PROBE_SECONDS:
        c0 = time.monotonic()
        component.getExtents(pyatspi.DESKTOP_COORDS)
        worst = max(worst, time.monotonic() - c0)
        now = time.monotonic()
        if shown_at is None and now - looked > 0.1:
            looked = now
            if transcript is None:
                found = w.find_all(None, "Conversa")
                transcript = found[0] if found else None
            if transcript is not None and shows(transcript, last):
                shown_at = time.monotonic() - t0
                figures["last_look_ms"] = (time.monotonic() - now) * 1000.0
        time.sleep(0.005)
    figures["stall_ms"] = worst * 1000.0
    if shown_at is not None:
        figures["last_message_ms"] = shown_at * 1000.0
    check(shown_at is not None, "the last message is on screen")


def main():
    keep = "--keep" in sys.argv
    count = 20000
    if "--messages" in sys.argv:
        count = int(sys.argv[sys.argv.index("--messages") + 1])
    s = AppSession(keep=keep)
    figures = {}
    holder = {}

    def seed(conn):
        holder["last"] = seed_probe_conversation(conn, count)

    code = run_window(s, keep, "transcript probe",
                      lambda w: scenario(w, figures, holder["last"]), seed=seed)
    for key in ("press_ms", "stall_ms", "last_message_ms", "last_look_ms"):
        if key in figures:
            print(f"{key}={figures[key]:.1f}")
    return code


if __name__ == "__main__":
    sys.exit(main())
