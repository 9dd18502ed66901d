#!/usr/bin/env python3
"""The module boundary checker on small planted trees: each case plants one fault (or
none) in a tree of a few modules and reads what the checker reports."""
import contextlib
import io
import os
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import check_modules  # noqa: E402

LAYERS = """\
order: base services domain ui
src/base        base
src/log         services
src/ai/endpoint services
src/ai          domain
src/db          domain
src/ui          ui
src/desktop     ui
"""


def module(name, folder, sources, deps=(), private=()):
    """A manifest line as tarnvik_module writes it for a static library."""
    links = [f"tarnvik::{d}" for d in list(deps) + list(private)]
    usage = [f"tarnvik::{d}" for d in deps] + [f"$<LINK_ONLY:tarnvik::{d}>" for d in private]
    return ("tarnvik_" + name, "STATIC_LIBRARY", "1", folder, ";".join(sources),
            ";".join(links), ";".join(usage))


def header_module(name, folder, deps=()):
    """A module without sources (an interface library)."""
    return ("tarnvik_" + name, "INTERFACE_LIBRARY", "1", folder, "", "",
            ";".join(f"tarnvik::{d}" for d in deps))


def test_target(name, folder, sources, deps):
    return (name, "EXECUTABLE", "0", folder, ";".join(sources),
            ";".join(f"tarnvik::{d}" for d in deps), "")


# A small tree that holds every rule: db publishes base, keeps log private.
BASE_FILES = {
    "src/base/base.hpp": "#pragma once\n",
    "src/base/base.cpp": '#include "base/base.hpp"\n',
    "src/log/log.hpp": '#pragma once\n#include "base/base.hpp"\n',
    "src/log/log.cpp": '#include "log/log.hpp"\n',
    "src/db/db.hpp": '#pragma once\n#include "base/base.hpp"\n',
    "src/db/db.cpp": '#include "db/db.hpp"\n#include "log/log.hpp"\n#include <vector>\n',
    "src/ui/view.cpp": '#include "db/db.hpp"\n#include "base/base.hpp"\n#include "local.hpp"\n',
    "src/ui/local.hpp": '#pragma once\n#include "missing/third_party.h"\n',
    "src/ui/state/app_state.hpp": "#pragma once\n",
    "tests/helpers/helper.hpp": "#pragma once\n",
    "tests/db/db_test.cpp": '#include "db/db.hpp"\n#include "helpers/helper.hpp"\n',
}
BASE_TARGETS = [
    module("base", "src/base", ["base.cpp"]),
    module("log", "src/log", ["log.cpp"], deps=["base"]),
    module("db", "src/db", ["db.cpp"], deps=["base"], private=["log"]),
    module("ui", "src/ui", ["view.cpp"], private=["db"]),
    test_target("test_db", "tests/db", ["db_test.cpp"], ["db"]),
]


class CheckModulesTest(unittest.TestCase):
    def run_checker(self, files, targets, layers=LAYERS):
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                full = os.path.join(root, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w", encoding="utf-8") as f:
                    f.write(text)
            manifest = os.path.join(root, "targets.tsv")
            with open(manifest, "w", encoding="utf-8") as f:
                for t in targets:
                    name, kind, mod, folder, *rest = t
                    f.write("\t".join([name, kind, mod, os.path.join(root, folder)] + rest) + "\n")
            layer_file = os.path.join(root, "layers.txt")
            with open(layer_file, "w", encoding="utf-8") as f:
                f.write(layers)
            out = io.StringIO()
            with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
                rc = check_modules.main(
                    ["--manifest", manifest, "--layers", layer_file, "--source-dir", root])
            return rc, out.getvalue()

    def with_file(self, path, text):
        files = dict(BASE_FILES)
        files[path] = text
        return files

    def assert_refused(self, files, path, inc, reason):
        """Plants `#include inc` in `path` of `files` and expects the checker to refuse it
        for `reason`; returns the checker's output."""
        planted = dict(files)
        planted[path] = planted.get(path, "#pragma once\n") + f"#include {inc}\n"
        rc, out = self.run_checker(planted, BASE_TARGETS)
        self.assertEqual(rc, 1, out)
        self.assertIn(f"header: {path} includes {inc}, {reason}", out)
        return out

    def test_a_sound_tree_passes(self):
        rc, out = self.run_checker(BASE_FILES, BASE_TARGETS)
        self.assertEqual(rc, 0, out)
        self.assertIn("module boundaries hold", out)

    def test_include_faults(self):
        cases = [
            # (what is planted, file, text, expected fault)
            ("a module that is not linked", "src/log/log.cpp", '#include "db/db.hpp"\n',
             'src/log/log.cpp includes "db/db.hpp" of tarnvik_db, which tarnvik_log'),
            ("a private link of a linked module", "src/ui/view.cpp", '#include "log/log.hpp"\n',
             'src/ui/view.cpp includes "log/log.hpp" of tarnvik_log, which tarnvik_ui'),
            ("a header nobody compiles", "src/base/extra.hpp", '#include "log/log.hpp"\n',
             'src/base/extra.hpp includes "log/log.hpp" of tarnvik_log, which tarnvik_base'),
            ("a local header of a module", "src/ui/local.hpp", '#include "log/log.hpp"\n',
             'src/ui/local.hpp includes "log/log.hpp" of tarnvik_log, which tarnvik_ui'),
            ("a test that does not link", "tests/db/db_test.cpp", '#include "log/log.hpp"\n',
             'tests/db/db_test.cpp includes "log/log.hpp" of tarnvik_log, which test_db'),
            # The same holds for <...>: a folder of src/ first names a project header.
            ("the screen state in base", "src/base/base.cpp",
             "#include <ui/state/app_state.hpp>\n",
             "src/base/base.cpp includes <ui/state/app_state.hpp> of tarnvik_ui, which "
             "tarnvik_base"),
            ("a missing header of a module", "src/base/base.hpp", "#include <ui/gone.hpp>\n",
             "src/base/base.hpp includes <ui/gone.hpp> of tarnvik_ui, which tarnvik_base"),
            ("<...> of a private link", "src/ui/view.cpp", "#include <log/log.hpp>\n",
             "src/ui/view.cpp includes <log/log.hpp> of tarnvik_log, which tarnvik_ui"),
            ("<...> in a test", "tests/db/db_test.cpp", "#include <log/log.hpp>\n",
             "tests/db/db_test.cpp includes <log/log.hpp> of tarnvik_log, which test_db"),
        ]
        for what, path, text, fault in cases:
            with self.subTest(what):
                rc, out = self.run_checker(self.with_file(path, text), BASE_TARGETS)
                self.assertEqual(rc, 1, out)
                self.assertIn("include: " + fault, out)

    def test_angle_bracket_includes_of_linked_modules_pass(self):
        files = self.with_file("src/db/db.cpp",
                               "#include <base/base.hpp>\n#include <log/log.hpp>\n")
        rc, out = self.run_checker(files, BASE_TARGETS)
        self.assertEqual(rc, 0, out)

    def test_qt_headers_only_in_the_ui_and_the_desktop(self):
        refused = [
            ("src/db/db.cpp", "<QWidget>"),
            ("src/db/db.hpp", "<QtWidgets/QWidget>"),
            ("src/base/base.hpp", "<QtCore>"),
            ("src/log/log.cpp", "<QtCore/qglobal.h>"),
            ("src/log/log.hpp", "<QtGlobal>"),
            ("src/db/db.cpp", '"QString"'),
            ("src/db/db.cpp", "<qpa/qplatformnativeinterface.h>"),
        ]
        for path, inc in refused:
            with self.subTest(f"{inc} in {path}"):
                self.assert_refused(BASE_FILES, path, inc,
                                    "a Qt header; only src/ui and src/desktop may include it")
        files = dict(BASE_FILES)
        qt = "#include <QWidget>\n#include <QtWidgets/QWidget>\n#include <QtCore>\n"
        files["src/ui/view.cpp"] += qt
        files["src/desktop/main.cpp"] = '#include "db/db.hpp"\n' + qt
        files["tests/db/db_test.cpp"] += "#include <QTest>\n"
        # Names that only look like Qt's.
        files["src/db/db.cpp"] += "#include <queue>\n#include <quadmath.h>\n#include <Qhull/q.h>\n"
        targets = BASE_TARGETS + [module("desktop", "src/desktop", ["main.cpp"], private=["db"])]
        rc, out = self.run_checker(files, targets)
        self.assertEqual(rc, 0, out)

    def test_the_raw_sqlite_layer_only_in_the_database(self):
        # In force as the table stands: no patching of HEADER_RULES here.
        files = dict(BASE_FILES)
        files["src/db/sqlite/sqlite.hpp"] = "#pragma once\n#include <sqlite3.h>\n"
        files["src/db/raw_connection.hpp"] = '#pragma once\n#include "db/sqlite/sqlite.hpp"\n'
        raw = ('#include "db/sqlite/sqlite.hpp"\n#include <sqlite3.h>\n'
               '#include "db/raw_connection.hpp"\n')
        files["src/db/db.cpp"] += raw
        # Tests of the database read the file from outside with the wrapper.
        files["tests/db/db_test.cpp"] += raw
        rc, out = self.run_checker(files, BASE_TARGETS)
        self.assertEqual(rc, 0, out)
        only_db = "a raw SQLite header; only src/db may include it"
        refused = [
            ("src/ui/view.cpp", '"db/sqlite/sqlite.hpp"'),
            ("src/ui/view.cpp", "<sqlite3.h>"),
            ("src/ui/view.cpp", "<sqlite3ext.h>"),
            ("src/ui/local.hpp", '"db/raw_connection.hpp"'),
            ("src/log/log.cpp", "<db/sqlite/sqlite.hpp>"),
        ]
        for path, inc in refused:
            with self.subTest(f"{inc} in {path}"):
                out = self.assert_refused(files, path, inc, only_db)
                self.assertNotIn("header: src/db/", out)
                self.assertNotIn("header: tests/", out)

    def test_a_public_database_header_passes_no_raw_sqlite_on(self):
        # A header of src/db that is not itself one of the raw layer's would hand the layer
        # to every file outside that includes it.
        files = dict(BASE_FILES)
        files["src/db/sqlite/sqlite.hpp"] = "#pragma once\n#include <sqlite3.h>\n"
        files["src/db/sqlite/fwd.hpp"] = "#pragma once\n"
        files["src/db/raw_connection.hpp"] = '#pragma once\n#include "db/sqlite/sqlite.hpp"\n'
        # An internal helper of the database over the wrapper: one raw header on another.
        files["src/db/zuvezas/rows.hpp"] = ('#pragma once\n#include "db/sqlite/sqlite.hpp"\n'
                                            '#include "db/raw_connection.hpp"\n')
        files["src/db/db.hpp"] += '#include "db/sqlite/fwd.hpp"\n'
        files["src/db/db.cpp"] += ('#include "db/raw_connection.hpp"\n'
                                   '#include "db/zuvezas/rows.hpp"\n')
        files["src/ui/view.cpp"] += '#include "db/sqlite/fwd.hpp"\n'
        rc, out = self.run_checker(files, BASE_TARGETS)
        self.assertEqual(rc, 0, out)
        leaks = "a raw SQLite header; a public header must not pass it on"
        refused = [
            ("src/db/db.hpp", '"db/raw_connection.hpp"'),
            ("src/db/db.hpp", "<db/sqlite/sqlite.hpp>"),
            ("src/db/db.hpp", "<sqlite3.h>"),
            ("src/db/store.hpp", '"db/zuvezas/rows.hpp"'),
            ("src/db/sqlite/fwd.hpp", '"db/sqlite/sqlite.hpp"'),
        ]
        for path, inc in refused:
            with self.subTest(f"{inc} in {path}"):
                out = self.assert_refused(files, path, inc, leaks)
                # The leak is the header's fault, not the fault of the code that uses it.
                self.assertNotIn("header: src/ui/", out)
        self.assert_refused(files, "src/ui/view.cpp", '"db/zuvezas/rows.hpp"',
                            "a raw SQLite header; only src/db may include it")

    def test_public_links_reach_through(self):
        files = self.with_file("src/ui/view.cpp", '#include "base/base.hpp"\n#include "db/db.hpp"\n')
        rc, out = self.run_checker(files, BASE_TARGETS)
        self.assertEqual(rc, 0, out)

    def test_an_edge_up_the_layers(self):
        targets = [t for t in BASE_TARGETS if t[0] != "tarnvik_base"]
        targets.append(module("base", "src/base", ["base.cpp"], private=["ui"]))
        rc, out = self.run_checker(BASE_FILES, targets)
        self.assertEqual(rc, 1, out)
        self.assertIn("layer: tarnvik_base (base) links tarnvik_ui (ui), a higher layer", out)

    def test_a_cycle_of_modules_in_one_layer(self):
        files = dict(BASE_FILES)
        files["src/db/brains/brains.cpp"] = '#include "db/db.hpp"\n'
        targets = [t for t in BASE_TARGETS if t[0] != "tarnvik_db"]
        targets.append(module("db", "src/db", ["db.cpp"], deps=["base", "db_brains"], private=["log"]))
        targets.append(module("db_brains", "src/db/brains", ["brains.cpp"], private=["db"]))
        rc, out = self.run_checker(files, targets)
        self.assertEqual(rc, 1, out)
        self.assertIn("cycle: targets tarnvik_db -> tarnvik_db_brains -> tarnvik_db", out)

    def test_a_cycle_of_folders(self):
        # ai links the brains of db, and db's brains use the endpoint policy in ai's folder:
        # no two modules form a cycle, but the folders do unless the policy sits lower.
        files = dict(BASE_FILES)
        files["src/ai/endpoint/endpoint.hpp"] = "#pragma once\n"
        files["src/ai/endpoint/endpoint.cpp"] = '#include "ai/endpoint/endpoint.hpp"\n'
        files["src/ai/brain.hpp"] = '#pragma once\n#include "db/brains/brains.hpp"\n'
        files["src/db/brains/brains.hpp"] = "#pragma once\n"
        files["src/db/brains/brains.cpp"] = '#include "ai/endpoint/endpoint.hpp"\n'
        targets = BASE_TARGETS + [
            module("ai_endpoint", "src/ai/endpoint", ["endpoint.cpp"]),
            header_module("ai", "src/ai", deps=["db_brains"]),
            module("db_brains", "src/db/brains", ["brains.cpp"], private=["ai_endpoint"]),
        ]
        rc, out = self.run_checker(files, targets)
        self.assertEqual(rc, 0, out)
        layers_without_policy = LAYERS.replace("src/ai/endpoint services\n", "")
        rc, out = self.run_checker(files, targets, layers_without_policy)
        self.assertEqual(rc, 1, out)
        self.assertIn("cycle: folders src/ai -> src/db -> src/ai", out)
        self.assertIn("tarnvik_db_brains -> tarnvik_ai_endpoint", out)

    def test_a_module_outside_the_table(self):
        files = self.with_file("src/math/math.cpp", "")
        targets = BASE_TARGETS + [module("math", "src/math", ["math.cpp"])]
        rc, out = self.run_checker(files, targets)
        self.assertEqual(rc, 1, out)
        self.assertIn("layer: tarnvik_math (src/math) has no layer in the table", out)

    def test_screens_kept_apart(self):
        # Two screens under an `apart:` folder: each may link the kit, neither the other.
        layers = LAYERS + "src/ui/screens  ui\napart: src/ui/screens\n"
        files = dict(BASE_FILES)
        files["src/ui/screens/memory/memory.hpp"] = "#pragma once\n"
        files["src/ui/screens/memory/memory.cpp"] = '#include "ui/screens/memory/memory.hpp"\n'
        files["src/ui/screens/home/home.cpp"] = '#include "ui/screens/memory/memory.hpp"\n'
        files["src/ui/screens/home/view/view.cpp"] = ""
        apart = BASE_TARGETS + [
            module("ui_screen_memory", "src/ui/screens/memory", ["memory.cpp"], deps=["base"]),
            module("ui_screen_home_view", "src/ui/screens/home/view", ["view.cpp"]),
        ]
        sound = apart + [module("ui_screen_home", "src/ui/screens/home", ["home.cpp"],
                                deps=["ui_screen_home_view"])]
        files["src/ui/screens/home/home.cpp"] = ""
        rc, out = self.run_checker(files, sound, layers)
        self.assertEqual(rc, 0, out)
        files["src/ui/screens/home/home.cpp"] = '#include "ui/screens/memory/memory.hpp"\n'
        planted = apart + [module("ui_screen_home", "src/ui/screens/home", ["home.cpp"],
                                  private=["ui_screen_memory"])]
        rc, out = self.run_checker(files, planted, layers)
        self.assertEqual(rc, 1, out)
        self.assertIn("apart: tarnvik_ui_screen_home (src/ui/screens/home) links "
                      "tarnvik_ui_screen_memory (src/ui/screens/memory)", out)

    def test_a_bad_table_is_refused(self):
        rc, _ = self.run_checker(BASE_FILES, BASE_TARGETS, LAYERS + "src/x nowhere\n")
        self.assertEqual(rc, 2)


if __name__ == "__main__":
    unittest.main(verbosity=2)
