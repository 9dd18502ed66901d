"""Starts the Tarnvik window on throwaway folders: its own database file, data and config
folders and working directory (where approved plans land), seeded before the start.
Meant to run inside tools/atspi/run.sh (private X server, D-Bus session and keyring)."""

import os
import shutil
import sqlite3
import subprocess
import tempfile
import time
import uuid


def tarnvik_bin():
    path = os.environ.get("TARNVIK_BIN")
    if not path:
        here = os.path.dirname(os.path.abspath(__file__))
        path = os.path.join(here, "..", "..", "build", "bin", "tarnvik")
    path = os.path.abspath(path)
    if not os.access(path, os.X_OK):
        raise SystemExit(f"atspi: no tarnvik binary at {path} (set TARNVIK_BIN)")
    return path


def seed_conversation(conn, title, count, content, advisor):
    """Stores one chat session titled `title` of `count` messages, a second apart and ending
    now, alternating a prompt and an answer of `advisor`; content(i, user) gives message i's
    text."""
    session = str(uuid.uuid4())
    now = int(time.time()) - count
    conn.execute("INSERT INTO sessions (id, title, session_type, created_at) "
                 "VALUES (?1, ?2, 'chat', ?3)", (session, title, now))
    rows = []
    for i in range(count):
        user = i % 2 == 0
        rows.append((str(uuid.uuid4()), session, "user" if user else "advisor",
                     None if user else advisor, content(i, user), now + i))
    conn.executemany("INSERT INTO messages (id, session_id, role, advisor_id, content, created_at) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)", rows)
    conn.commit()


class AppSession:
    """One application process on its own folders; `seed` runs on the database between a
    first start (which creates the schema) and the real one."""

    def __init__(self, keep=False):
        self.root = tempfile.mkdtemp(prefix="tarnvik-atspi-")
        self.keep = keep
        self.workspace = os.path.join(self.root, "ws")
        self.db_path = os.path.join(self.root, "data", "tarnvik.sqlite")
        os.makedirs(self.workspace)
        self.proc = None
        self.log_path = os.path.join(self.root, "app.log")
        # Variables a scenario adds to (or overrides in) every start's environment.
        self.extra_env = {}

    def env(self):
        env = dict(os.environ)
        env["XDG_DATA_HOME"] = os.path.join(self.root, "data-home")
        env["XDG_CONFIG_HOME"] = os.path.join(self.root, "config-home")
        env["HOME"] = os.path.join(self.root, "home")
        env["TARNVIK_DB_PATH"] = self.db_path
        for d in ("data-home", "config-home", "home"):
            os.makedirs(os.path.join(self.root, d), exist_ok=True)
        env.update(self.extra_env)
        return env

    def product_dir(self):
        """The application's own folder under the session's data folder (models, engines,
        works)."""
        return os.path.join(self.root, "data-home", "tarnvik-ruvuze")

    def create_schema(self):
        env = self.env()
        env["TARNVIK_EXIT_AFTER_SHOW"] = "1"
        env["QT_QPA_PLATFORM"] = "offscreen"
        done = subprocess.run([tarnvik_bin()], cwd=self.workspace, env=env, timeout=60,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            raise SystemExit("atspi: the first start failed:\n" + done.stdout.decode(errors="replace"))

    def db(self):
        conn = sqlite3.connect(self.db_path, timeout=10)
        conn.row_factory = sqlite3.Row
        return conn

    def set_setting(self, conn, key, value):
        conn.execute("INSERT INTO app_settings (key, value) VALUES (?1, ?2) "
                     "ON CONFLICT(key) DO UPDATE SET value = excluded.value", (key, value))

    def finish_guide(self, conn):
        """The first-run guide is done: the window opens on its routes."""
        self.set_setting(conn, "onboarding_v1_complete", "true")
        self.set_setting(conn, "onboarding_v1_step", "3")

    def add_keyless_brain(self, conn, name, base_url, model):
        now = int(time.time())
        cur = conn.execute(
            "INSERT INTO custom_brains (name, base_url, model, api_key, secret_ref, auth_kind, "
            "created_at, updated_at) VALUES (?1, ?2, ?3, '', '', 'api_key', ?4, ?4)",
            (name, base_url, model, now))
        return f"custom:{cur.lastrowid}:{model}"

    def start(self):
        self.proc = subprocess.Popen([tarnvik_bin()], cwd=self.workspace, env=self.env(),
                                     stdout=open(self.log_path, "wb"), stderr=subprocess.STDOUT)
        return self.proc.pid

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)

    def log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def close(self):
        self.stop()
        if not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)
