"""The window at the default size and at 1280x720, driven through the accessibility bus on
a fresh database with nothing configured: the chat's first-run card keeps its main button
whole (the same height at both sizes), and in the council mode the brief field and
CONVOCAR CONSELHO lie inside the window, above the footer, without any scrolling.
Run it with tools/atspi/run.sh tools/atspi/window_scenario.py [--keep]."""

import sys
import time

from checks import check, run_window
from driver import children, extents, name_of, role_of
from session import AppSession
from xwindow import XWindows

STORE_BUTTON = "Usar grátis e offline"
BRIEF_FIELD = "Brief para o conselho deliberar (decisão, arquitetura, plano…)"
CONVENE = "CONVOCAR CONSELHO"
SIZES = [(1440, 900), (1280, 720)]


def frame_of(w):
    """The largest top-level object of the application (the main window)."""
    tops = [c for c in children(w.app) if extents(c)[2] > 0]
    if not tops:
        raise AssertionError("the application shows no window: " +
                             str([(role_of(c), name_of(c)) for c in children(w.app)]))
    return max(tops, key=lambda f: extents(f)[2] * extents(f)[3])


def wait_size(w, width, height, timeout=10.0):
    deadline = time.monotonic() + timeout
    while True:
        fx, fy, fw, fh = extents(frame_of(w))
        if (fw, fh) == (width, height):
            # Let the layout settle after the resize.
            time.sleep(0.6)
            return True
        if time.monotonic() >= deadline:
            check(False, f"the window became {width}x{height} (is {fw}x{fh})")
            return False
        time.sleep(0.1)


def settled_extents(node, timeout=5.0):
    """The node's extents once they stop changing (a new screen is laid out after it shows)."""
    last = extents(node)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        time.sleep(0.3)
        now = extents(node)
        if now == last:
            return now
        last = now
    return last


def inside(box, outer):
    x, y, w, h = box
    ox, oy, ow, oh = outer
    return w > 0 and h > 0 and x >= ox and y >= oy and x + w <= ox + ow and y + h <= oy + oh


def footer_top(w):
    """The top of the footer's mode line ("MODO: …")."""
    labels = [n for n in w.find_all("filler") if name_of(n).startswith("MODO: ")]
    return min(extents(n)[1] for n in labels) if labels else None


def body(s, w):
    xs = XWindows()
    heights = {}
    w.button(STORE_BUTTON)  # the window is up
    try:
        for width, height in SIZES:
            size = f"{width}x{height}"
            xs.resize(s.proc.pid, width, height)
            if not wait_size(w, width, height):
                continue
            window = extents(frame_of(w))
            w.press("CONVERSA")
            button = w.button(STORE_BUTTON)
            box = settled_extents(button)
            heights[size] = box[3]
            check(inside(box, window), f"{size}: {STORE_BUTTON!r} lies in the window ({box})")

            w.press("CONSELHO")
            field = w.field(BRIEF_FIELD)
            convene = w.button(CONVENE)
            limit = footer_top(w)
            for name, node in ((BRIEF_FIELD, field), (CONVENE, convene)):
                box = settled_extents(node)
                check(inside(box, window), f"{size}: {name!r} lies in the window ({box})")
                check(limit is not None and box[1] + box[3] <= limit,
                      f"{size}: {name!r} ends above the footer ({box}, footer at {limit})")
    finally:
        xs.close()
    if len(heights) == len(SIZES):
        a, b = (heights[f"{w_}x{h_}"] for w_, h_ in SIZES)
        check(abs(a - b) <= 1 and a >= 40,
              f"{STORE_BUTTON!r} is as high at 1280x720 as at 1440x900 ({b} and {a} px)")


def main():
    keep = "--keep" in sys.argv
    s = AppSession(keep=keep)
    return run_window(s, keep, "window", lambda w: body(s, w))


if __name__ == "__main__":
    sys.exit(main())
