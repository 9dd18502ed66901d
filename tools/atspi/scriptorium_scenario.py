"""The Scriptorium in the running window, driven through the accessibility bus, with no route
to arXiv: an OpenCode key in the throwaway keyring, the research mode opened from the
sidebar, a question typed into the console and COMMISSION pressed; the search finds no
source, the window says the research failed, and the database holds the failed job and its
closed ledger task. Then a start without any cloud key: the no-key notice and no job row.
Run it with tools/atspi/run.sh tools/atspi/scriptorium_scenario.py [--keep].

The arXiv host is the application's own constant: the keyed half sends the application's
HTTPS through a loopback proxy port that refuses every connection, so arXiv is out of reach on
any machine, with or without a network."""

import socket
import subprocess
import sys

from checks import check, end_session, exit_code, not_found
from driver import NotFound, Window
from session import AppSession

SERVICE = "org.tarnvik.Desktop"
OPENCODE = "builtin:OPENCODE_API_KEY"
QUESTION = "Quais métodos reduzem a alucinação em modelos de linguagem?"
CONSOLE = "Enter synthesis command"
FAILED = ("Pesquisa falhou: Nenhuma fonte acadêmica válida foi encontrada. Reformule a "
          "pergunta com outros termos ou verifique o acesso ao arXiv.")
NO_KEY = "Nenhuma IA de nuvem está configurada. Abra Brains, configure um provedor e use TESTAR."
NO_SOURCE = "Nenhuma fonte acadêmica válida foi encontrada"

def refusing_port():
    """A loopback socket bound but never listening: a connection to its port is refused for
    as long as it stays open."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.1", 0))
    return sock


def store_key(reference, value):
    subprocess.run(["secret-tool", "store", "--label", f"Tarnvik ({reference})",
                    "service", SERVICE, "username", reference],
                   input=value.encode(), check=True, timeout=20)


def clear_key(reference):
    subprocess.run(["secret-tool", "clear", "service", SERVICE, "username", reference],
                   check=False, timeout=20)


def new_session(keep):
    s = AppSession(keep=keep)
    s.create_schema()
    with s.db() as conn:
        s.finish_guide(conn)
    return s


def open_research(w):
    # The research screen is the council route's fourth mode: the sidebar's council entry,
    # then the mode card.
    w.press("Conselho")
    w.press("PESQUISA")
    w.field(CONSOLE)


def commission(w, question):
    w.type_into(CONSOLE, question)
    w.press("COMMISSION")


def job_rows(conn):
    return conn.execute("SELECT id, status, current_layer, error_msg FROM scriptorium_jobs "
                        "WHERE raw_prompt = ?1", (QUESTION,)).fetchall()


def run_half(keep, body):
    s = new_session(keep)
    windows = []

    def start():
        windows.append(Window(s.start()))
        return windows[-1]

    try:
        body(s, start)
    except NotFound as e:
        not_found(e, windows)
    finally:
        s.stop()
        end_session(s, keep)


def keyed_half(s, start):
    proxy = refusing_port()
    s.extra_env.update({"https_proxy": f"http://127.0.0.1:{proxy.getsockname()[1]}",
                        "HTTPS_PROXY": "", "all_proxy": "", "ALL_PROXY": "", "no_proxy": "",
                        "NO_PROXY": ""})
    store_key(OPENCODE, "oc-atspi-scriptorium-0001")
    try:
        w = start()
        open_research(w)
        commission(w, QUESTION)
        w.wait_for(name=FAILED, timeout=90)
        check(True, "the window says the research failed")
        # The console is free again for the next question.
        w.button("COMMISSION", timeout=10)
        with s.db() as conn:
            rows = job_rows(conn)
            check(len(rows) == 1, f"one research job row for the question ({len(rows)})")
            if rows:
                job = rows[0]
                check(job["status"] == "error", f"the job is 'error' ({job['status']})")
                check(job["current_layer"] == 3, f"it stopped at layer 3 ({job['current_layer']})")
                check(NO_SOURCE in (job["error_msg"] or ""),
                      f"its error says no source was found ({job['error_msg']!r})")
                out = conn.execute("SELECT status, stop_reason FROM agentic_outcomes "
                                   "WHERE task_id = ?1", (job["id"],)).fetchone()
                got = None if out is None else (out[0], out[1])
                check(got == ("failed", "pipeline_failed"),
                      f"its ledger task is failed / pipeline_failed ({got})")
                state = conn.execute("SELECT status FROM agentic_task_state WHERE task_id = ?1",
                                     (job["id"],)).fetchone()
                check(state is not None and state[0] == "failed",
                      f"the task's state is failed ({None if state is None else state[0]})")
    finally:
        clear_key(OPENCODE)
        proxy.close()


def keyless_half(s, start):
    clear_key(OPENCODE)
    w = start()
    open_research(w)
    commission(w, QUESTION)
    w.wait_for(name=NO_KEY, timeout=30)
    check(True, "without a cloud key the window shows the no-key notice")
    w.wait_for(name=FAILED, timeout=3, gone=True)
    with s.db() as conn:
        rows = job_rows(conn)
        check(not rows, f"no research job row without a key ({len(rows)})")
        count = conn.execute("SELECT COUNT(*) FROM scriptorium_jobs").fetchone()[0]
        check(count == 0, f"the job table stays empty ({count})")


def main():
    keep = "--keep" in sys.argv
    run_half(keep, keyed_half)
    run_half(keep, keyless_half)
    return exit_code("scriptorium")


if __name__ == "__main__":
    sys.exit(main())
