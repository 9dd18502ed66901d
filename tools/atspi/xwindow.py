"""Resizes the application's window on the scenario's own X server (Xvfb runs no window
manager, so the request goes straight to the window, as a drag of its corner would), gives
it the keyboard and presses keys as a keyboard would (the XTest extension), through libX11
and libXtst with ctypes: no extra package."""

import ctypes
from ctypes import POINTER, byref, c_char_p, c_int, c_long, c_ubyte, c_uint, c_ulong, c_void_p

XA_CARDINAL = 6


class XWindows:
    def __init__(self):
        x = ctypes.cdll.LoadLibrary("libX11.so.6")
        x.XOpenDisplay.restype = c_void_p
        x.XOpenDisplay.argtypes = [c_char_p]
        x.XDefaultRootWindow.restype = c_ulong
        x.XDefaultRootWindow.argtypes = [c_void_p]
        x.XInternAtom.restype = c_ulong
        x.XInternAtom.argtypes = [c_void_p, c_char_p, c_int]
        x.XQueryTree.argtypes = [c_void_p, c_ulong, POINTER(c_ulong), POINTER(c_ulong),
                                 POINTER(POINTER(c_ulong)), POINTER(c_uint)]
        x.XGetWindowProperty.argtypes = [c_void_p, c_ulong, c_ulong, c_long, c_long, c_int,
                                         c_ulong, POINTER(c_ulong), POINTER(c_int),
                                         POINTER(c_ulong), POINTER(c_ulong),
                                         POINTER(POINTER(c_ubyte))]
        x.XGetGeometry.argtypes = [c_void_p, c_ulong, POINTER(c_ulong), POINTER(c_int),
                                   POINTER(c_int), POINTER(c_uint), POINTER(c_uint),
                                   POINTER(c_uint), POINTER(c_uint)]
        x.XResizeWindow.argtypes = [c_void_p, c_ulong, c_uint, c_uint]
        x.XSync.argtypes = [c_void_p, c_int]
        x.XFree.argtypes = [c_void_p]
        x.XCloseDisplay.argtypes = [c_void_p]
        x.XSetInputFocus.argtypes = [c_void_p, c_ulong, c_int, c_ulong]
        x.XStringToKeysym.restype = c_ulong
        x.XStringToKeysym.argtypes = [c_char_p]
        x.XKeysymToKeycode.restype = c_ubyte
        x.XKeysymToKeycode.argtypes = [c_void_p, c_ulong]
        self.x = x
        self.xtst = None
        self.display = x.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("xwindow: cannot open the X display")

    def close(self):
        if self.display:
            self.x.XCloseDisplay(self.display)
            self.display = None

    def _pid_of(self, window, atom):
        kind, fmt = c_ulong(), c_int()
        count, after = c_ulong(), c_ulong()
        data = POINTER(c_ubyte)()
        ok = self.x.XGetWindowProperty(self.display, window, atom, 0, 1, 0, XA_CARDINAL,
                                       byref(kind), byref(fmt), byref(count), byref(after),
                                       byref(data))
        pid = None
        if ok == 0 and data and count.value == 1 and fmt.value == 32:
            pid = ctypes.cast(data, POINTER(c_ulong))[0]
        if data:
            self.x.XFree(data)
        return pid

    def size_of(self, window):
        root, x, y = c_ulong(), c_int(), c_int()
        w, h, border, depth = c_uint(), c_uint(), c_uint(), c_uint()
        self.x.XGetGeometry(self.display, window, byref(root), byref(x), byref(y), byref(w),
                            byref(h), byref(border), byref(depth))
        return w.value, h.value

    def main_window(self, pid):
        """The largest top-level window of the process (tooltips and menus are smaller)."""
        atom = self.x.XInternAtom(self.display, b"_NET_WM_PID", 1)
        if not atom:
            return None
        root, parent = c_ulong(), c_ulong()
        kids, n = POINTER(c_ulong)(), c_uint()
        self.x.XQueryTree(self.display, self.x.XDefaultRootWindow(self.display), byref(root),
                          byref(parent), byref(kids), byref(n))
        best, best_area = None, 0
        for i in range(n.value):
            win = kids[i]
            if self._pid_of(win, atom) != pid:
                continue
            w, h = self.size_of(win)
            if w * h > best_area:
                best, best_area = win, w * h
        if kids:
            self.x.XFree(kids)
        return best

    def resize(self, pid, width, height):
        win = self.main_window(pid)
        if win is None:
            raise RuntimeError(f"xwindow: no window of pid {pid}")
        self.x.XResizeWindow(self.display, win, width, height)
        self.x.XSync(self.display, 0)
        return win

    def give_keyboard(self, pid):
        """Sends the keys to the process's main window (no window manager does it here)."""
        win = self.main_window(pid)
        if win is None:
            raise RuntimeError(f"xwindow: no window of pid {pid}")
        revert_to_parent = 2
        self.x.XSetInputFocus(self.display, win, revert_to_parent, 0)
        self.x.XSync(self.display, 0)
        return win

    def key(self, name, shift=False):
        """Presses and releases the key with this X keysym name ("Tab", "Return", "KP_Enter",
        "a", "space", "period"), with Shift held when asked."""
        if self.xtst is None:
            t = ctypes.cdll.LoadLibrary("libXtst.so.6")
            t.XTestFakeKeyEvent.argtypes = [c_void_p, c_uint, c_int, c_ulong]
            self.xtst = t
        code = self.x.XKeysymToKeycode(self.display, self.x.XStringToKeysym(name.encode()))
        if not code:
            raise RuntimeError(f"xwindow: no key for {name!r}")
        shift_code = self.x.XKeysymToKeycode(self.display, self.x.XStringToKeysym(b"Shift_L"))
        if shift:
            self.xtst.XTestFakeKeyEvent(self.display, shift_code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        if shift:
            self.xtst.XTestFakeKeyEvent(self.display, shift_code, 0, 0)
        self.x.XSync(self.display, 0)

    def type_text(self, text):
        """Types lower-case letters, digits, spaces and full stops."""
        names = {" ": "space", ".": "period"}
        for ch in text:
            self.key(names.get(ch, ch))
