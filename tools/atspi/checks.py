"""What every scenario shares: the list of failed checks, a control that could not be found
recorded with the accessibility trees of the windows it looked in, the end of a session
(its log after a failure), the exit code, and one window's run from a fresh database."""
import sys

from driver import NotFound, Window

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def not_found(error, windows):
    failures.append(str(error))
    print("FAIL " + str(error), flush=True)
    for w in windows:
        if w is None:
            continue
        try:
            w.dump(sys.stderr)
        except Exception:
            pass


def end_session(s, keep):
    """After the application stopped (and what is checked on its stopped files)."""
    if failures:
        print("---- application log ----\n" + s.log()[-4000:], file=sys.stderr)
    if keep:
        print("kept " + s.root)
    s.close()


def exit_code(name):
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        return 1
    print(f"{name} scenario passed", flush=True)
    return 0


def run_window(s, keep, name, body, seed=None, prepare=None, before_stop=None, after_stop=None):
    """Creates the session's database with the guide finished (then `seed(conn)`), runs
    `prepare()`, starts the window and runs `body(w)`. `before_stop()` lets go of what the
    application may wait on; after it stopped, `after_stop()` checks its files before the
    session is removed. Returns the exit code."""
    w = None
    try:
        s.create_schema()
        with s.db() as conn:
            s.finish_guide(conn)
            if seed:
                seed(conn)
        if prepare:
            prepare()
        w = Window(s.start())
        body(w)
    except NotFound as e:
        not_found(e, [w])
    finally:
        if before_stop:
            before_stop()
        s.stop()
        if after_stop:
            after_stop()
        end_session(s, keep)
    return exit_code(name)
