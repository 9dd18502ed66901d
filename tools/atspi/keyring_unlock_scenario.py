"""A login keyring locked when the window starts, its unlock prompt (gcr-prompter) answered
only after the 10 s a read of the keys waits: the window first says the keyring did not
answer ("COFRE SEM RESPOSTA"), then takes the keyring's late answer on every screen: no text
says it did not answer any more, and the OpenAI card shows the key stored before the start.
The prompt is answered with xdotool (the prompter is a GTK window; no window manager runs).
Run it with tools/atspi/run.sh tools/atspi/keyring_unlock_scenario.py [--keep]."""

import subprocess
import sys
import time

from checks import check, run_window
from driver import name_of, walk
from session import AppSession

SERVICE = "org.tarnvik.Desktop"
OPENAI = "builtin:OPENAI_API_KEY"
KEY = "sk-late-answer-key-4242"
MASKED = "\u2022\u2022\u2022\u2022" + KEY[-4:]
PASSWORD = "tarnvik-atspi-keyring"  # the throwaway keyring's, as run.sh unlocks it
LOGIN = "/org/freedesktop/secrets/collection/login"
UNANSWERED = ("COFRE SEM RESPOSTA", "não respondeu")


def secrets_call(*args):
    return subprocess.run(["dbus-send", "--session", "--print-reply",
                           "--dest=org.freedesktop.secrets", *args],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=20)


def login_locked():
    got = secrets_call(LOGIN, "org.freedesktop.DBus.Properties.Get",
                       "string:org.freedesktop.Secret.Collection", "string:Locked")
    return got.stdout.decode().split()[-1:] == ["true"]


def prepare():
    subprocess.run(["secret-tool", "store", "--label=Tarnvik test", "service", SERVICE,
                    "username", OPENAI], input=KEY.encode(), check=True, timeout=20)
    secrets_call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                 "array:objpath:" + LOGIN)


def unanswered_texts(w):
    return [t for t in (name_of(n) for n in walk(w.app)) if t and any(u in t for u in UNANSWERED)]


def prompter_windows(timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        found = subprocess.run(["xdotool", "search", "--class", "gcr-prompter"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if found.returncode == 0 and found.stdout.split():
            return found.stdout.decode().split()
        time.sleep(0.2)
    return []


def scenario(s, w):
    check(login_locked(), "the login keyring is locked when the window starts")
    started = time.monotonic()
    windows = prompter_windows(30)
    check(bool(windows), "the keyring shows its unlock prompt")
    end = time.monotonic() + 40
    while not unanswered_texts(w) and time.monotonic() < end:
        time.sleep(0.3)
    shown = unanswered_texts(w)
    check(bool(shown), f"past the bound the window says the keyring did not answer "
                       f"({time.monotonic() - started:.1f} s)")
    for win in windows:
        subprocess.run(["xdotool", "windowfocus", "--sync", win], stderr=subprocess.DEVNULL,
                       timeout=20)
    subprocess.run(["xdotool", "type", "--delay", "30", PASSWORD], check=True, timeout=30)
    subprocess.run(["xdotool", "key", "Return"], check=True, timeout=20)
    answered = time.monotonic()
    end = answered + 30
    while unanswered_texts(w) and time.monotonic() < end:
        time.sleep(0.3)
    left = unanswered_texts(w)
    check(not login_locked(), "the prompt unlocked the keyring")
    check(not left, f"the late answer reached every screen in {time.monotonic() - answered:.1f} s "
                    f"after the prompt ({left})")
    w.press("IAs & Chaves")
    w.wait_for(contains=MASKED, timeout=30)
    check(True, f"the OpenAI card shows the key the keyring gave late ({MASKED!r})")


def clear_key():
    subprocess.run(["secret-tool", "clear", "service", SERVICE, "username", OPENAI],
                   check=False, timeout=20)


def main():
    keep = "--keep" in sys.argv
    s = AppSession(keep=keep)
    try:
        return run_window(s, keep, "keyring unlock", lambda w: scenario(s, w), prepare=prepare)
    finally:
        clear_key()


if __name__ == "__main__":
    sys.exit(main())
