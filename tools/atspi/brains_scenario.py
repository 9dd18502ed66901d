"""The brains screen in the running window, driven through the accessibility bus: "IAs &
Chaves" from the sidebar, the OpenAI card's editor (no key to sync yet), a key typed into the
key field and SALVAR NO COFRE. The key must then be in the Secret Service (read back with
secret-tool), the card must show it masked (bullets and its last four characters), and no
file under the session's folders (config, data, database, .env, the application's log) may
hold it.
Run it with tools/atspi/run.sh tools/atspi/brains_scenario.py [--keep]."""

import os
import subprocess
import sys

from checks import check, run_window
from session import AppSession

SERVICE = "org.tarnvik.Desktop"
OPENAI = "builtin:OPENAI_API_KEY"
KEY = "sk-atspi-brains-7Qx2Wm9Lp4Rt"
KEY_FIELD = "Cole a nova chave ou token…"
MASKED = "\u2022\u2022\u2022\u2022" + KEY[-4:]

def lookup(reference):
    done = subprocess.run(["secret-tool", "lookup", "service", SERVICE, "username", reference],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=20)
    return done.stdout.decode(errors="replace") if done.returncode == 0 else None


def clear_key(reference):
    subprocess.run(["secret-tool", "clear", "service", SERVICE, "username", reference],
                   check=False, timeout=20)


def files_holding(root, needle):
    """Every file under root whose bytes contain needle (the database, its journal, logs)."""
    found = []
    for folder, _dirs, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            try:
                with open(path, "rb") as f:
                    if needle in f.read():
                        found.append(os.path.relpath(path, root))
            except OSError:
                continue
    return found


def scenario(s, w):
    w.press("IAs & Chaves")
    w.press("EDITAR OpenAI")
    w.wait_for(name="sem chave para sincronizar", timeout=20)
    check(True, "the OpenAI editor says there is no key to sync")
    check(lookup(OPENAI) is None, "the keyring holds no OpenAI key before the save")
    w.type_into(KEY_FIELD, KEY)
    w.press("SALVAR NO COFRE")
    # The editor closes after a save; the card then shows the stored key masked.
    w.wait_for(contains=MASKED, timeout=20)
    check(True, f"the card shows the key masked ({MASKED!r})")
    shown = [n.name for n in w.find_all(contains=KEY[-4:]) if n.name]
    check(all(KEY not in t for t in shown), f"no shown text holds the whole key ({shown})")
    check(lookup(OPENAI) == KEY, "the Secret Service holds the key under builtin:OPENAI_API_KEY")


def main():
    keep = "--keep" in sys.argv
    clear_key(OPENAI)
    s = AppSession(keep=keep)

    def after_stop():
        # After the stop the log and the database are flushed: neither may hold the key.
        holders = files_holding(s.root, KEY.encode())
        check(not holders, f"no file under the config, data and database folders holds the key "
                           f"({holders})")
        # The same search does find what the database does hold (a seeded setting).
        seeded = files_holding(os.path.dirname(s.db_path), b"onboarding_v1_complete")
        check(bool(seeded), f"the search reads the database files ({seeded})")

    try:
        return run_window(s, keep, "brains", lambda w: scenario(s, w), after_stop=after_stop)
    finally:
        clear_key(OPENAI)


if __name__ == "__main__":
    sys.exit(main())
