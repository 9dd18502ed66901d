"""A small driver for a window on the accessibility bus (AT-SPI): find nodes by role and
accessible name, press buttons, type into text fields, wait for names to appear.

Used by the scenario scripts that tools/atspi/run.sh runs; any screen can be driven this
way, as long as its controls carry accessible names (the kit checks that they do)."""

import time

import pyatspi

BUTTON_ROLES = ("push button", "toggle button", "button")
TEXT_ROLES = ("text", "entry", "password text", "editbar")


class NotFound(AssertionError):
    pass


def role_of(node):
    try:
        return node.getRoleName()
    except Exception:  # a node that vanished between two calls
        return ""


def name_of(node):
    try:
        return node.name or ""
    except Exception:
        return ""


def children(node):
    try:
        count = node.childCount
    except Exception:
        return []
    out = []
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            child = None
        if child is not None:
            out.append(child)
    return out


def walk(root):
    """Every node under root, depth first (root included)."""
    stack = [root]
    while stack:
        node = stack.pop()
        yield node
        stack.extend(reversed(children(node)))


def is_showing(node):
    try:
        states = node.getState()
        return states.contains(pyatspi.STATE_SHOWING) or states.contains(pyatspi.STATE_VISIBLE)
    except Exception:
        return False


def is_enabled(node):
    try:
        return node.getState().contains(pyatspi.STATE_ENABLED)
    except Exception:
        return False


def is_checked(node):
    try:
        return node.getState().contains(pyatspi.STATE_CHECKED)
    except Exception:
        return False


class Window:
    """The accessible application of one process."""

    def __init__(self, pid, timeout=30.0):
        self.pid = pid
        self.app = self._find_app(timeout)

    def _find_app(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            desktop = pyatspi.Registry.getDesktop(0)
            for app in children(desktop):
                try:
                    if app.get_process_id() == self.pid and app.childCount > 0:
                        return app
                except Exception:
                    continue
            time.sleep(0.2)
        raise NotFound(f"no accessible application for pid {self.pid} within {timeout}s")

    # ---- finding ----

    def find_all(self, role=None, name=None, contains=None):
        roles = (role,) if isinstance(role, str) else role
        out = []
        for node in walk(self.app):
            if roles and role_of(node) not in roles:
                continue
            n = name_of(node)
            if name is not None and n != name:
                continue
            if contains is not None and contains not in n and contains not in text_of(node):
                continue
            out.append(node)
        return out

    def find(self, role=None, name=None, contains=None):
        found = self.find_all(role, name, contains)
        if not found:
            raise NotFound(f"no node role={role!r} name={name!r} contains={contains!r}")
        return found[0]

    def wait_for(self, role=None, name=None, contains=None, timeout=20.0, gone=False):
        """Waits until a node matches (or, with gone=True, until none does)."""
        deadline = time.monotonic() + timeout
        while True:
            found = self.find_all(role, name, contains)
            if gone and not found:
                return None
            if found and not gone:
                return found[0]
            if time.monotonic() >= deadline:
                what = "still there" if gone else "never appeared"
                raise NotFound(f"role={role!r} name={name!r} contains={contains!r} {what}"
                               f" after {timeout}s")
            time.sleep(0.15)

    def focused(self):
        """The node that holds the keyboard focus, or None."""
        for node in walk(self.app):
            try:
                if node.getState().contains(pyatspi.STATE_FOCUSED):
                    return node
            except Exception:
                continue
        return None

    def button(self, name, timeout=20.0):
        return self.wait_for(BUTTON_ROLES, name, timeout=timeout)

    def field(self, name, timeout=20.0):
        return self.wait_for(TEXT_ROLES, name, timeout=timeout)

    # ---- acting ----

    def press(self, name_or_node, timeout=20.0):
        node = self.button(name_or_node, timeout) if isinstance(name_or_node, str) else name_or_node
        deadline = time.monotonic() + timeout
        while not is_enabled(node):
            if time.monotonic() >= deadline:
                raise NotFound(f"button {name_of(node)!r} stayed disabled")
            time.sleep(0.1)
        do_action(node, ("Press", "press", "click", "activate", "SetFocus"))

    def type_into(self, name, text, timeout=20.0):
        node = self.field(name, timeout)
        editable = node.queryEditableText()
        editable.setTextContents(text)
        return node

    def value_of(self, node):
        """A pick list's current choice (its description; the name is the list's own)."""
        return description_of(node)

    def choose(self, picker_name, option, timeout=20.0):
        """Presses `option` among the pick list's options (its children) and waits until the
        list shows it: the choice goes through the application's state, as a click does."""
        picker = self.wait_for("combo box", picker_name, timeout=timeout)
        options = children(picker)
        found = [n for n in options if name_of(n) == option]
        if not found:
            raise NotFound(f"pick list {picker_name!r} has no option {option!r} "
                           f"({[name_of(n) for n in options]})")
        self.press(found[0], timeout)
        deadline = time.monotonic() + timeout
        while self.value_of(picker) != option:
            if time.monotonic() >= deadline:
                raise NotFound(f"pick list {picker_name!r} still shows "
                               f"{self.value_of(picker)!r}, not {option!r}")
            time.sleep(0.1)
        return picker

    def dump(self, out=None):
        """The tree as indented "role 'name'" lines (for debugging a scenario)."""
        lines = []

        def rec(node, depth):
            lines.append("  " * depth + f"{role_of(node)} {name_of(node)!r}")
            for c in children(node):
                rec(c, depth + 1)

        rec(self.app, 0)
        text = "\n".join(lines)
        if out:
            out.write(text + "\n")
        return text


def text_of(node):
    try:
        t = node.queryText()
        return t.getText(0, -1) or ""
    except Exception:
        return ""


def description_of(node):
    try:
        return node.description or ""
    except Exception:
        return ""


def do_action(node, preferred):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for want in preferred:
        if want in names:
            action.doAction(names.index(want))
            return
    if names:
        action.doAction(0)
        return
    raise NotFound(f"{role_of(node)} {name_of(node)!r} has no action")


def extents(node):
    """Where the node lies on the screen: (x, y, width, height)."""
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height
