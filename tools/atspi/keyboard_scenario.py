"""The window driven by the keyboard alone (key presses through the X server, the focus read
from the accessibility bus), on a fresh database: Tab to the sidebar's "Memória" and Enter,
Tab to NOVA MEMÓRIA and keypad Enter (its field takes the focus), type, Enter saves and the
focus is back on NOVA MEMÓRIA, two Shift+Tabs reach the search field, type, Enter finds the
memory; the focus stays on the screen throughout. Then "IAs & Chaves" by keyboard: Enter on
"Adicionar IA" focuses the form's name field, shown inside the window.
Then, in a second window, a stored conversation of 20,000 messages reopened from "Histórico"
by Tab to its row and Enter: the focus lands in its transcript, and one more Space leaves it
on screen (INITIATE UPLINK would have opened an empty chat over it). Tab to a "Copiar" of its
transcript, and PageUp alone pages it from its end to its first message, the focus staying in
the transcript while the rows it was on leave the view. Last, Enter on the mode tabs
CONSELHO, PESQUISA and CONVERSA: each focuses its mode's main control (the brief, the
research console, the composer), one more Space stays there, and the conversation is still
the one opened.
Run it with tools/atspi/run.sh tools/atspi/keyboard_scenario.py [--keep]."""

import sys
import time

from checks import check, run_window
from driver import extents, name_of, role_of, text_of, walk
from session import AppSession, seed_conversation
from xwindow import XWindows

SEARCH_FIELD = "Busque na sua memória..."
NEW_FIELD = "Fato, preferência, decisão ou tarefa…"
CREATED = "Memória criada e disponível para o recall."
TEXT = "o deploy do kestrel roda as sextas."
NAME_FIELD = "Nome (ex.: Groq, GLM, OpenRouter)"


def focused_name(w):
    node = w.focused()
    return name_of(node) if node is not None else None


def wait_focus(w, name, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if focused_name(w) == name:
            return True
        time.sleep(0.1)
    return focused_name(w) == name


def next_focus(w, before, timeout=2.0):
    """The focused name once it differs from `before` (the bus reports a new focus a moment
    after the key), or the same after `timeout` (two stops of one name in a row)."""
    deadline = time.monotonic() + timeout
    while True:
        now = focused_name(w)
        if now != before or time.monotonic() >= deadline:
            return now
        time.sleep(0.03)


def tab_to(xs, w, name, back=False, limit=150):
    """Tab (Shift+Tab) until `name` has the focus; the number of presses, or None."""
    current = focused_name(w)
    for presses in range(limit + 1):
        if current == name:
            return presses
        if presses < limit:
            xs.key("Tab", shift=back)
            current = next_focus(w, current)
    return None


def scenario(w):
    xs = XWindows()
    try:
        xs.give_keyboard(w.pid)
        if not w.find_all(("push button",), "Memória"):
            check(tab_to(xs, w, "MEMÓRIA (grupo)") is not None, "Tab reaches the MEMÓRIA group")
            xs.key("Return")
            w.button("Memória")
        check(tab_to(xs, w, "Memória") is not None, "Tab reaches the sidebar's Memória")
        xs.key("Return")
        w.wait_for("filler", "Memória de longo prazo (Zuveza) · busca híbrida BM25 + vetores · "
                             "mapa 3D")
        check(True, "Enter on the sidebar's Memória opens the memory screen")

        check(tab_to(xs, w, "NOVA MEMÓRIA") is not None, "Tab reaches NOVA MEMÓRIA")
        xs.key("KP_Enter")
        w.field(NEW_FIELD)
        check(wait_focus(w, NEW_FIELD), f"keypad Enter opens the form with its field focused "
                                        f"(focus on {focused_name(w)!r})")
        xs.type_text(TEXT)
        xs.key("Return")
        w.wait_for(name=CREATED)
        w.wait_for(("text",), NEW_FIELD, gone=True)
        check(wait_focus(w, "NOVA MEMÓRIA"), f"after the save the focus is back on NOVA MEMÓRIA "
                                             f"(on {focused_name(w)!r})")
        back = tab_to(xs, w, SEARCH_FIELD, back=True, limit=3)
        check(back is not None and back <= 2, f"the search field is two Shift+Tabs away ({back})")
        xs.type_text("kestrel")
        xs.key("Return")
        w.button("REMOVER #1")
        check(True, "Enter in the search field lists the saved memory")
        check(focused_name(w) == SEARCH_FIELD,
              f"the focus stays in the search field ({focused_name(w)!r})")

        check(tab_to(xs, w, "IAs & Chaves", back=True) is not None,
              "Shift+Tab reaches the sidebar's IAs & Chaves")
        xs.key("Return")
        check(tab_to(xs, w, "Adicionar IA") is not None, "Tab reaches Adicionar IA")
        xs.key("Return")
        field = w.field(NAME_FIELD)
        check(wait_focus(w, NAME_FIELD), f"Enter on Adicionar IA focuses the form's name field "
                                         f"(on {focused_name(w)!r})")
        time.sleep(0.5)  # the scroll follows the layout
        fx, fy, fw, fh = extents(field)
        frame = extents(w.focused().getApplication().getChildAtIndex(0))
        check(fh > 0 and fy >= frame[1] and fy + fh <= frame[1] + frame[3],
              f"the name field lies inside the window ({(fx, fy, fw, fh)} in {frame})")
    finally:
        xs.close()


TITLE = "Conversa longa do teclado"
BRIEF = "Brief para o conselho deliberar (decisão, arquitetura, plano…)"
CONSOLE = "Enter synthesis command"
COMPOSER = "Pergunte qualquer coisa…"
UPLINK = "INITIATE UPLINK"
MESSAGES = 20000
TRANSCRIPT = "Conversa"
PAGE_BURST = 100  # PageUp presses between two looks at the position


def seed_paging_conversation(conn):
    seed_conversation(conn, TITLE, MESSAGES,
                      lambda i, user: f"{'pergunta' if user else 'resposta'} {i} .", "teclado")


def shows(node, text):
    return any(text == name_of(n) or text == text_of(n) for n in walk(node))


def in_transcript(node):
    """Whether `node` is the transcript or lies inside it."""
    for _ in range(64):
        if node is None:
            return False
        if role_of(node) == "filler" and name_of(node) == TRANSCRIPT:
            return True
        try:
            node = node.parent
        except Exception:
            return False
    return False


def scroll_bar_of(transcript):
    for node in walk(transcript):
        if role_of(node) == "scroll bar":
            return node
    return None


def value_of(bar):
    try:
        return bar.queryValue().currentValue
    except Exception:
        return None


def settled_value(bar):
    """The scroll position once the window took the keys sent so far (it stops moving)."""
    now = value_of(bar)
    for _ in range(100):
        time.sleep(0.05)
        again = value_of(bar)
        if again == now:
            return now
        now = again
    return now


def paging_scenario(w):
    xs = XWindows()
    try:
        xs.resize(w.pid, 1600, 1000)  # the whole screen: fewer pages
        xs.give_keyboard(w.pid)
        if not w.find_all(("push button",), "Histórico"):
            w.press("MEMÓRIA (grupo)")
        w.press("Histórico")
        w.wait_for("push button", TITLE, timeout=30)
        check(tab_to(xs, w, TITLE) is not None, "Tab reaches the stored conversation's row")
        xs.key("Return")
        last = f"resposta {MESSAGES - 1} ."
        transcript = opened_transcript(w, last)
        check(shows(transcript, last), "Enter on the row opens the conversation at its last "
                                       "message")
        check(wait_focus_in_transcript(w), f"the focus lands in its transcript "
                                           f"(on {focused_name(w)!r})")
        xs.key("space")
        time.sleep(1.0)
        transcript = opened_transcript(w, last)
        check(shows(transcript, last), f"one more Space leaves the conversation on screen "
                                       f"(the focus on {focused_name(w)!r})")
        bar = scroll_bar_of(transcript)
        start = value_of(bar) if bar is not None else None
        check(start is not None and start > 0, f"the transcript opens scrolled to its end ({start})")
        check(tab_to(xs, w, "Copiar") is not None, "Tab reaches a Copiar of the transcript")
        check(in_transcript(w.focused()), "that Copiar lies in the transcript")
        if start is None:
            return
        presses, value = 0, start
        # A page is the transcript's height (several hundred pixels); at least 100 px.
        limit = int(start) // 100 + PAGE_BURST
        while value > 0 and presses < limit:
            for _ in range(PAGE_BURST):
                xs.key("Page_Up")
            presses += PAGE_BURST
            before, value = value, settled_value(bar)
            if value is None or value >= before:
                focus = w.focused()
                check(False, f"PageUp stopped moving the transcript at {value} after {presses} "
                             f"presses (the focus on {name_of(focus) if focus else None!r})")
                return
        check(value == 0, f"PageUp alone reaches the top ({value} after {presses} presses)")
        check(shows(transcript, "pergunta 0 ."), "the first message is on screen")
        focus = w.focused()
        check(in_transcript(focus), f"the focus is still in the transcript "
                                    f"(on {name_of(focus) if focus else None!r})")
        mode_tabs(xs, w, last)
    finally:
        xs.close()


def opened_transcript(w, last, timeout=30):
    """The chat's transcript once it shows `last` (or after `timeout`)."""
    transcript = w.wait_for("filler", TRANSCRIPT, timeout=timeout)
    deadline = time.monotonic() + timeout
    while not shows(transcript, last) and time.monotonic() < deadline:
        time.sleep(0.2)
        transcript = w.wait_for("filler", TRANSCRIPT, timeout=timeout)
    return transcript


def wait_focus_in_transcript(w, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if in_transcript(w.focused()):
            return True
        time.sleep(0.1)
    return in_transcript(w.focused())


def mode_tabs(xs, w, last):
    """Enter on the mode tabs that change the mode, each followed by one more Space: the focus
    goes to the mode's main control and stays there; the opened conversation stays."""
    for tab, control in (("CONSELHO", BRIEF), ("PESQUISA", CONSOLE), ("CONVERSA", COMPOSER)):
        check(tab_to(xs, w, tab, back=True) is not None, f"Shift+Tab reaches the {tab} tab")
        xs.key("Return")
        check(wait_focus(w, control), f"Enter on {tab} focuses {control!r} "
                                      f"(on {focused_name(w)!r})")
        xs.key("space")
        time.sleep(0.5)
        check(focused_name(w) == control and focused_name(w) != UPLINK,
              f"one more Space after {tab} stays on {control!r} (on {focused_name(w)!r})")
    # The chat comes back at the conversation's end; a new session would show its welcome.
    transcript = opened_transcript(w, last, timeout=10)
    check(shows(transcript, last) or shows(transcript, "pergunta 0 ."),
          "back on CONVERSA the opened conversation is still shown")


def main():
    keep = "--keep" in sys.argv
    code = run_window(AppSession(keep=keep), keep, "keyboard", scenario)
    paging = run_window(AppSession(keep=keep), keep, "keyboard paging", paging_scenario,
                        seed=seed_paging_conversation)
    return max(code, paging)


if __name__ == "__main__":
    sys.exit(main())
