"""The image lab in the running window, driven through the accessibility bus: a stand-in
`sd-cli` at the data folder's engine place and the SD 1.5 file in the models folder (so the
lab opens with it preselected); sidebar "CRIAR" → "Laboratório de imagem", a prompt typed
into "Descreva a imagem…" and "GERAR IMAGEM". The stand-in holds its run until the scenario
creates a flag file, so the running lab can be seen: every run button disabled and a second
press starting nothing. Then the work's name and seconds show; outside the app the engine's
log holds exactly one run with the default command line and no HOME in its environment, the
PNG is in obras/, and the database holds the work's memory with tier "derived" and the
job's own prompt (the field is changed while the engine runs).
Run it with tools/atspi/run.sh tools/atspi/lab_scenario.py [--keep]."""

import json
import os
import re
import stat
import struct
import sys
import time

from checks import check, run_window
from driver import BUTTON_ROLES, NotFound, do_action, is_enabled, text_of
from session import AppSession

PROMPT = "um farol ao entardecer, céu âmbar"
PROMPT_FIELD = "Descreva a imagem…"
LATER_TEXT = "um segundo pedido, ainda não enviado"
LAB = "Laboratório de imagem"
MODEL_FILE = "stable-diffusion-v1-5-pruned-emaonly-Q8_0.gguf"
RUN_BUTTONS = ["GERAR IMAGEM", "GERAR VÍDEO", "REFINAR", "AMPLIAR 4x", "REPINTAR…",
               "ESTEIRA COMPLETA"]
WIDTH, HEIGHT = 64, 48
# What the emptied environment may still hold (the GPU selection, a Windows build's needs).
ENGINE_ENV = {"WINDIR", "SYSTEMROOT", "HIP_VISIBLE_DEVICES", "CUDA_VISIBLE_DEVICES",
              "ROCR_VISIBLE_DEVICES"}

# The stand-in engine. It runs with an emptied environment (no PATH), hence the absolute
# interpreter; it appends one JSON line per run (arguments, environment, start time), waits
# for the release flag and writes a real RGB PNG to the -o path.
ENGINE = r'''#!/usr/bin/python3
import json, os, struct, sys, time, zlib
LOG = {log!r}
RELEASE = {release!r}
W, H = {width}, {height}

def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))

# The environment as the engine was started with it (Python adds LC_CTYPE to os.environ
# itself when it finds no locale).
with open("/proc/self/environ", "rb") as f:
    env = dict(e.decode("utf-8", "replace").partition("=")[::2]
               for e in f.read().split(b"\0") if e)
with open(LOG, "a", encoding="utf-8") as f:
    f.write(json.dumps({{"args": sys.argv[1:], "env": env,
                        "started": time.time()}}) + "\n")
deadline = time.monotonic() + 120
while not os.path.exists(RELEASE) and time.monotonic() < deadline:
    time.sleep(0.05)
args = sys.argv[1:]
out = args[args.index("-o") + 1]
# Filter byte 0, then a gradient of RGB samples on every row.
rows = b"".join(b"\x00" + b"".join(bytes((x * 4 % 256, y * 5 % 256, 160)) for x in range(W))
                for y in range(H))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)) +
       chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
with open(out, "wb") as f:
    f.write(png)
'''

# A GPU probe that always fails: wherever the scenario runs, the engine gets the plain
# command line (no VRAM verdict, no GPU placement).
NO_GPU = "#!/bin/sh\nexit 1\n"


def write_program(path, text):
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, stat.S_IRWXU)


def engine_runs(log):
    try:
        with open(log, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    except OSError:
        return []


def wait_for_runs(log, count, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        runs = engine_runs(log)
        if len(runs) >= count:
            return runs
        time.sleep(0.1)
    raise NotFound(f"the engine did not start within {timeout}s ({len(engine_runs(log))} runs)")


def action_names(node):
    try:
        action = node.queryAction()
        return [action.getName(i) for i in range(action.nActions)]
    except Exception:  # no action interface at all
        return []


def png_size(path):
    """The width and height from the file's IHDR, or None when it is no PNG."""
    try:
        with open(path, "rb") as f:
            head = f.read(24)
    except OSError:
        return None
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def open_lab(w):
    if not w.find_all(BUTTON_ROLES, LAB):
        w.press("CRIAR")
    w.press(LAB)
    w.field(PROMPT_FIELD)


def scenario(s, w, paths):
    open_lab(w)
    w.wait_for(name="MODELO ATIVO: sd15-q8", timeout=10)
    check(True, "the lab opens with the SD 1.5 model preselected")
    check(bool(w.find_all(name="NENHUMA OBRA AINDA")), "the lab shows no work yet")

    w.type_into(PROMPT_FIELD, PROMPT)
    w.press("GERAR IMAGEM")
    runs = wait_for_runs(paths["log"], 1)

    # The engine is held: the lab shows the run, every run button is disabled, and pressing
    # the disabled "GERAR IMAGEM" starts nothing.
    w.wait_for(name="GERANDO…", timeout=10)
    check(True, "the lab shows GERANDO… while the engine runs")
    for name in RUN_BUTTONS:
        nodes = w.find_all(BUTTON_ROLES, name)
        check(len(nodes) == 1 and not is_enabled(nodes[0]),
              f"{name!r} is disabled while the engine runs")
    # A disabled button offers assistive technology no action; where one is offered it
    # must start nothing.
    generate = w.button("GERAR IMAGEM")
    actions = action_names(generate)
    if actions:
        do_action(generate, ("Press", "press", "click", "activate"))
        time.sleep(1.0)
    check(len(engine_runs(paths["log"])) == 1,
          f"a press while the engine runs starts no run (actions offered: {actions})")

    # The operator goes on typing while the engine runs: the work's memory keeps the prompt
    # its job was started with.
    w.type_into(PROMPT_FIELD, LATER_TEXT)
    time.sleep(0.3)
    open(paths["release"], "w").close()
    released = time.time()
    args = runs[0]["args"]
    out_at = args.index("-o") + 1 if "-o" in args else len(args)
    work = args[out_at] if out_at < len(args) else ""
    check(bool(work), f"the engine was given an output path ({args})")
    name = os.path.basename(work)
    shown = w.wait_for(contains=name + " · ", timeout=30).name
    m = re.fullmatch(re.escape(name) + r" · (\d+\.\d) s", shown)
    check(bool(m), f"the work shows its name and seconds ({shown!r})")
    if m:
        held = released - runs[0]["started"]
        check(float(m.group(1)) + 0.1 >= held,
              f"the seconds ({m.group(1)}) cover the engine's run (held {held:.1f} s)")
    check(bool(w.find_all(name=name)), f"the work's picture is named {name!r}")
    check(not w.find_all(name="GERANDO…"), "GERANDO… is gone after the run")
    typed = text_of(w.field(PROMPT_FIELD))
    check(typed == LATER_TEXT, f"the field keeps what was typed during the run ({typed!r})")
    for label in RUN_BUTTONS:
        nodes = w.find_all(BUTTON_ROLES, label)
        check(len(nodes) == 1 and is_enabled(nodes[0]), f"{label!r} is enabled again")
    return work


def check_outside(s, paths, work):
    """What the run left outside the window, read after the application stopped."""
    runs = engine_runs(paths["log"])
    check(len(runs) == 1, f"the engine ran exactly once ({len(runs)} runs)")
    if not runs:
        return
    expected = ["-m", paths["model"], "-p", PROMPT, "-o", work, "--steps", "20", "-W", "512",
                "-H", "512", "--seed", "-1"]
    args = runs[0]["args"]
    check(args == expected, f"the engine got the 14 default arguments ({args})")
    env = runs[0]["env"]
    check("HOME" not in env, f"no HOME in the engine's environment ({sorted(env)})")
    check(set(env) <= ENGINE_ENV,
          f"only the GPU selection's variables reach the engine ({sorted(env)})")
    obras = os.path.join(s.product_dir(), "obras")
    check(os.path.dirname(work) == obras, f"the work is in obras/ ({work})")
    check(png_size(work) == (WIDTH, HEIGHT), f"the work is the engine's PNG ({png_size(work)})")
    with s.db() as conn:
        rows = [tuple(r) for r in conn.execute(
            "SELECT m.content, meta.trust_tier, meta.memory_kind FROM zuveza_memories m "
            "JOIN zuveza_memory_metadata meta ON meta.memory_id = m.id")]
    check(rows == [(f"{PROMPT} · {work}", "derived", "fact")],
          f"one memory \"{{prompt}} · {{path}}\" of tier derived, kind fact ({rows})")


def main():
    keep = "--keep" in sys.argv
    s = AppSession(keep=keep)
    paths = {
        "log": os.path.join(s.root, "engine-runs.jsonl"),
        "release": os.path.join(s.root, "engine-release"),
        "model": os.path.join(s.product_dir(), "models", MODEL_FILE),
    }
    result = {}

    def prepare():
        bin_dir = os.path.join(s.root, "bin")
        write_program(os.path.join(bin_dir, "nvidia-smi"), NO_GPU)
        s.extra_env["PATH"] = bin_dir + os.pathsep + os.environ.get("PATH", "")
        # The engine is found at its place in the data folder, not through the variable.
        os.environ.pop("TARNVIK_DIFFUSION_BIN", None)
        write_program(os.path.join(s.product_dir(), "engines", "sd-cli"),
                      ENGINE.format(log=paths["log"], release=paths["release"], width=WIDTH,
                                    height=HEIGHT))
        os.makedirs(os.path.dirname(paths["model"]), mode=0o700, exist_ok=True)
        with open(paths["model"], "wb") as f:
            f.write(b"weights")

    def body(w):
        result["work"] = scenario(s, w, paths)

    def release():
        # A held engine is let go, so the application stops without waiting on it.
        open(paths["release"], "a").close()

    def after_stop():
        if result.get("work"):
            check_outside(s, paths, result["work"])

    return run_window(s, keep, "lab", body, prepare=prepare, before_stop=release,
                      after_stop=after_stop)


if __name__ == "__main__":
    sys.exit(main())
