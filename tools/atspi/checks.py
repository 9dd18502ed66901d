"""What every scenario shares: the list of failed checks, a control that could not be found
recorded with the accessibility trees of the windows it looked in, the end of a session
(its log after a failure), and the exit code."""
import sys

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
