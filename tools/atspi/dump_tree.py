"""Starts the window on throwaway folders and prints its accessibility tree, after pressing
the buttons named on the command line in order (to see the roles and names a scenario can
use). Usage: tools/atspi/run.sh tools/atspi/dump_tree.py [BUTTON ...]"""

import sys
import time

from driver import Window
from session import AppSession


def main():
    s = AppSession()
    try:
        s.create_schema()
        with s.db() as conn:
            s.finish_guide(conn)
        w = Window(s.start())
        for name in sys.argv[1:]:
            w.press(name)
            time.sleep(0.5)
        time.sleep(1)
        w.dump(sys.stdout)
    finally:
        s.close()


if __name__ == "__main__":
    main()
