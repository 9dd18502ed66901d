#!/usr/bin/env python3
"""Checks the module boundaries of the build.

Usage: scripts/check_modules.py --manifest BUILD/tarnvik_targets.tsv --layers cmake/layers.txt
                                --source-dir .

The manifest is written by CMake at configure time (tarnvik_write_target_manifest): one
line per target with its folder, sources, direct links and usage links. The layer table
gives every folder of src/ a layer; the longest matching folder wins. Four rules:

1. An include of a file of a module (a folder of src/) is allowed only when the including
   target (a module, test, tool or benchmark) links that module, directly or through the
   public links (DEPS) of what it links. Private links (PRIVATE_DEPS) of a dependency do
   not count. An include is a project include when it resolves to a file of the tree or
   when its first path component is a folder of src/ or native/, whether it is written
   "..." or <...>.
2. A link between targets under src/ never points to a higher layer, and below a folder the
   table names `apart:` (the screens) no child folder links a sibling's module.
3. There is no cycle, neither between targets nor between the folders of the layer table.
4. Some headers belong to a few folders only (HEADER_RULES): Qt to src/ui and src/desktop,
   the raw SQLite layer to src/db. A rule may also seal its folders: there, a header that
   is not itself one of the rule's (a public header) must not include one of them, or it
   would hand them to every file outside that includes it.
   The rule holds for the code of src/ and native/; tests, tools and benchmarks include
   what their links give them.

Prints one line per fault and exits 1 when there is any; exits 0 and prints a summary
otherwise.
"""
import argparse
import os
import re
import sys

SOURCE_EXTENSIONS = (".cpp", ".cc", ".c", ".hpp", ".h")
HEADER_EXTENSIONS = (".hpp", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)', re.MULTILINE)
LINK_ONLY = re.compile(r"^\$<LINK_ONLY:(.*)>$")
LAYERED_ROOTS = ("src", "native")
INCLUDE_ROOTS = ("src", "native", "tests")


class HeaderRule:
    """Headers that only the files of some folders may include: system headers matched by
    their include name (`names`, a regular expression), and project headers by the folder
    they lie in (`folders`, but not the `open_files` of those folders) or by their path
    (`files`), all relative to the source dir. With `sealed`, the public headers of the
    allowed folders (those the rule does not cover) must not include a covered header."""

    def __init__(self, what, allowed, names=None, folders=(), files=(), open_files=(),
                 sealed=False):
        self.what = what
        self.allowed = tuple(allowed)
        self.names = re.compile(names) if names else None
        self.folders = tuple(f.strip("/") for f in folders)
        self.files = tuple(files)
        self.open_files = tuple(open_files)
        self.sealed = sealed

    def covers_file(self, path):
        if path in self.open_files:
            return False
        return path in self.files or any(path.startswith(f + "/") for f in self.folders)

    def covers(self, include, resolved):
        if resolved is not None:
            return self.covers_file(resolved)
        return bool(self.names and self.names.fullmatch(include))

    def leaks(self, path, include, resolved):
        """Whether `path`, a public header inside the allowed folders, passes a covered
        header on."""
        return (self.sealed and self.allows(path) and path.endswith(HEADER_EXTENSIONS)
                and not self.covers_file(path) and self.covers(include, resolved))

    def allows(self, path):
        return any(path.startswith(a + "/") for a in self.allowed)


# Qt's headers: a class header (`<QWidget>`, `<QtGlobal>`: Q and a capital, or Qt and a
# capital) or anything in one of its module folders (`<QtWidgets/QWidget>`,
# `<QtCore/qglobal.h>`, `<QtGui/private/...>`), and the platform plugin headers (`<qpa/...>`).
QT = HeaderRule("Qt", ("src/ui", "src/desktop"), names=r"(Q[A-Z]\w*|Qt[A-Z]\w*)(/.*)?|qpa/.*")
# The raw SQLite layer: the library's own headers, the database's wrapper of them (but for
# the header that only names its types), the header that hands out a pooled connection's
# wrapper, and the database's internal helpers over the wrapper's statements and
# transactions. The database's public headers declare their functions on a DbConn (or on
# the forward-declared wrapper connection) and include none of these.
RAW_SQLITE = HeaderRule("raw SQLite", ("src/db",), names=r"sqlite3(ext)?\.h",
                        folders=("src/db/sqlite",), open_files=("src/db/sqlite/fwd.hpp",),
                        files=("src/db/raw_connection.hpp", "src/db/agentic/tx.hpp",
                               "src/db/zuvezas/rows.hpp", "src/db/zuvezas/vector_cache.hpp",
                               "src/db/zuvezas/write_scope.hpp"),
                        sealed=True)
# In force.
HEADER_RULES = (QT, RAW_SQLITE)


class Target:
    def __init__(self, name, kind, module, folder, sources, links, usage):
        self.name = name
        self.kind = kind  # the CMake target type
        self.module = module  # declared with tarnvik_module: owns every file of its folder
        self.folder = folder  # relative to the source dir, "/"-separated
        self.sources = sources  # relative paths
        self.links = links  # direct links: everything the target links
        self.usage = usage  # public links: what a target that links this one gets too


def split_list(text):
    return [x for x in text.split(";") if x] if text else []


def target_name(item):
    """The target an item of a link list names, and whether it is a link-only entry."""
    m = LINK_ONLY.match(item)
    link_only = m is not None
    if m:
        item = m.group(1)
    if item.startswith("tarnvik::"):
        item = "tarnvik_" + item[len("tarnvik::") :]
    return item, link_only


def relative(path, source_dir):
    if not os.path.isabs(path):
        return path.replace(os.sep, "/")
    rel = os.path.relpath(path, source_dir)
    if rel.startswith(".."):
        return None
    return rel.replace(os.sep, "/")


def read_manifest(path, source_dir):
    targets = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = (line.split("\t") + [""] * 7)[:7]
            name, kind, module, folder, sources, links, usage = fields
            folder_rel = relative(folder, source_dir)
            if folder_rel is None:
                continue
            srcs = []
            for s in split_list(sources):
                if "$<" in s:
                    continue
                p = s if os.path.isabs(s) else os.path.join(source_dir, folder_rel, s)
                rel = relative(os.path.normpath(p), source_dir)
                if rel is not None and rel.endswith(SOURCE_EXTENSIONS):
                    srcs.append(rel)
            direct = [target_name(x)[0] for x in split_list(links)]
            public = [n for n, link_only in map(target_name, split_list(usage)) if not link_only]
            if kind == "INTERFACE_LIBRARY":
                direct = public
            targets[name] = Target(name, kind, module == "1", folder_rel, srcs, direct, public)
    return targets


def read_layers(path):
    order, table, apart = [], [], []
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            words = line.split()
            if words[0] == "order:":
                order = words[1:]
                continue
            if words[0] == "apart:":
                apart.extend(w.strip("/") for w in words[1:])
                continue
            if len(words) != 2:
                raise ValueError(f"{path}: expected 'folder layer': {raw.strip()}")
            table.append((words[0].strip("/"), words[1]))
    for folder, layer in table:
        if layer not in order:
            raise ValueError(f"{path}: unknown layer {layer} for {folder}")
    return order, table, apart


def layer_entry(folder, table):
    """The table entry (folder, layer) that covers `folder`: the longest matching one."""
    best = None
    for prefix, layer in table:
        if folder == prefix or folder.startswith(prefix + "/"):
            if best is None or len(prefix) > len(best[0]):
                best = (prefix, layer)
    return best


def is_layered(folder):
    return folder.split("/", 1)[0] in LAYERED_ROOTS


class Checker:
    def __init__(self, source_dir, targets, order, table, apart=(), header_rules=None):
        self.source_dir = source_dir
        self.targets = targets
        self.order = order
        self.table = table
        self.apart = list(apart)
        self.header_rules = HEADER_RULES if header_rules is None else header_rules
        self.faults = []
        # The first folders of src/ and native/: an include that starts with one of them
        # names a project header whatever its brackets.
        self.project_folders = {}
        for root in LAYERED_ROOTS:
            top = os.path.join(source_dir, root)
            for entry in sorted(os.listdir(top)) if os.path.isdir(top) else []:
                if os.path.isdir(os.path.join(top, entry)):
                    self.project_folders.setdefault(entry, root)
        self.by_folder = {}
        for t in targets.values():
            self.by_folder.setdefault(t.folder, []).append(t)

    # ---- ownership and reach ---------------------------------------------------------

    def owners(self, path):
        """The targets that own a file: those of the deepest target folder above it."""
        folder = os.path.dirname(path)
        while True:
            ts = self.by_folder.get(folder)
            if ts:
                modules = [t for t in ts if t.module]
                return modules or ts
            if not folder:
                return []
            folder = os.path.dirname(folder)

    def reach(self, target):
        """Targets whose headers `target` may include."""
        seen = {target.name}
        stack = [n for n in target.links if n in self.targets]
        while stack:
            n = stack.pop()
            if n in seen:
                continue
            seen.add(n)
            stack.extend(u for u in self.targets[n].usage if u in self.targets)
        return seen

    def resolve(self, include, quoted, including_file, target):
        """The project file an include names, or None for a header from outside. A quoted
        include is looked for beside the including file first; one that names a folder of
        src/ or native/ first is a project header even when the file is missing."""
        local = [os.path.dirname(including_file), target.folder] if quoted else []
        for base in local + list(INCLUDE_ROOTS):
            p = os.path.normpath(os.path.join(base, include)).replace(os.sep, "/")
            if p.startswith(".."):
                continue
            if os.path.isfile(os.path.join(self.source_dir, p)):
                return p
        root = self.project_folders.get(include.split("/", 1)[0]) if "/" in include else None
        if root is not None:
            p = os.path.normpath(os.path.join(root, include)).replace(os.sep, "/")
            if p.startswith(root + "/"):
                return p
        return None

    def includes_of(self, path):
        """The includes of a file: (name, quoted, as written)."""
        try:
            with open(os.path.join(self.source_dir, path), encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            return []
        return [(q, True, f'"{q}"') if q else (a, False, f"<{a}>")
                for q, a in INCLUDE.findall(text)]

    def files_of(self, target):
        """The files checked for a target: its sources and, for a module, every source
        file of its folder outside the folders of other targets."""
        files = list(target.sources)
        if target.module:
            root = os.path.join(self.source_dir, target.folder)
            for entry in sorted(os.listdir(root)) if os.path.isdir(root) else []:
                rel = f"{target.folder}/{entry}" if target.folder else entry
                if entry.endswith(SOURCE_EXTENSIONS) and os.path.isfile(
                    os.path.join(self.source_dir, rel)
                ):
                    files.append(rel)
        return files

    # ---- rule 1: includes --------------------------------------------------------------

    def check_includes(self):
        for target in sorted(self.targets.values(), key=lambda t: t.name):
            allowed = self.reach(target)
            pending = list(dict.fromkeys(self.files_of(target)))
            visited = set()
            while pending:
                path = pending.pop()
                if path in visited:
                    continue
                visited.add(path)
                for inc, quoted, written in self.includes_of(path):
                    resolved = self.resolve(inc, quoted, path, target)
                    self.check_header_rules(path, written, inc, resolved)
                    owners = self.owners(resolved) if resolved else []
                    # Only the modules of src/ are bound by their links; a test helper
                    # header may be shared between test folders.
                    if not owners or not (is_layered(resolved) or any(o.module for o in owners)):
                        continue
                    names = {o.name for o in owners}
                    # A header of the target's own folder is checked as part of it (test
                    # and tool folders hold several targets that share their headers).
                    local = target.name in names or (
                        not any(o.module for o in owners)
                        and any(o.folder == target.folder for o in owners)
                    )
                    if local:
                        pending.append(resolved)
                    elif not names & allowed:
                        self.faults.append(
                            f"include: {path} includes {written} of {sorted(names)[0]}, "
                            f"which {target.name} does not link"
                        )

    # ---- rule 2: layers ----------------------------------------------------------------

    def layered_targets(self):
        out = {}
        for t in self.targets.values():
            if not is_layered(t.folder):
                continue
            entry = layer_entry(t.folder, self.table)
            if entry is None:
                self.faults.append(f"layer: {t.name} ({t.folder}) has no layer in the table")
                continue
            out[t.name] = entry
        return out

    def check_layers(self, layered):
        rank = {name: i for i, name in enumerate(self.order)}
        for name in sorted(layered):
            t = self.targets[name]
            _, layer = layered[name]
            for dep in t.links:
                if dep not in layered:
                    continue
                _, dep_layer = layered[dep]
                if rank[dep_layer] > rank[layer]:
                    self.faults.append(
                        f"layer: {name} ({layer}) links {dep} ({dep_layer}), a higher layer"
                    )

    # ---- rule 2b: folders kept apart ----------------------------------------------------

    def check_apart(self):
        """Below an `apart:` folder, each child folder (a screen) links no sibling's module."""

        def child_of(folder, root):
            if not folder.startswith(root + "/"):
                return None
            return folder[len(root) + 1:].split("/", 1)[0]

        for root in self.apart:
            for name in sorted(self.targets):
                t = self.targets[name]
                mine = child_of(t.folder, root)
                if mine is None:
                    continue
                for dep in t.links:
                    d = self.targets.get(dep)
                    theirs = child_of(d.folder, root) if d else None
                    if theirs is not None and theirs != mine:
                        self.faults.append(
                            f"apart: {name} ({root}/{mine}) links {dep} ({root}/{theirs})"
                        )

    # ---- rule 3: cycles ----------------------------------------------------------------

    def check_cycles(self, layered):
        graph = {n: sorted({d for d in self.targets[n].links if d in self.targets and d != n})
                 for n in self.targets}
        for cycle in strongly_connected(graph):
            self.faults.append("cycle: targets " + " -> ".join(cycle + [cycle[0]]))
        groups = {}
        for n, (prefix, _) in layered.items():
            for d in self.targets[n].links:
                if d in layered and layered[d][0] != prefix:
                    groups.setdefault(prefix, {}).setdefault(layered[d][0], f"{n} -> {d}")
        group_graph = {g: sorted(e) for g, e in groups.items()}
        for cycle in strongly_connected(group_graph):
            edges = [groups[a][b] for a, b in zip(cycle, cycle[1:] + cycle[:1])]
            self.faults.append(
                "cycle: folders " + " -> ".join(cycle + [cycle[0]]) + " (" + "; ".join(edges) + ")"
            )

    # ---- rule 4: headers of a few folders ------------------------------------------------

    def check_header_rules(self, path, written, include, resolved):
        if not is_layered(path):
            return
        for rule in self.header_rules:
            if rule.covers(include, resolved) and not rule.allows(path):
                self.faults.append(
                    f"header: {path} includes {written}, a {rule.what} header; only "
                    + " and ".join(rule.allowed) + " may include it"
                )
            elif rule.leaks(path, include, resolved):
                self.faults.append(
                    f"header: {path} includes {written}, a {rule.what} header; a public "
                    f"header must not pass it on to the files that include it"
                )

    def run(self):
        layered = self.layered_targets()
        self.check_layers(layered)
        self.check_apart()
        self.check_cycles(layered)
        self.check_includes()  # and the header rules, file by file
        return list(dict.fromkeys(self.faults))


def strongly_connected(graph):
    """Cycles of a graph: each strongly connected component of more than one node, as a
    path through it."""
    index, low, on_stack, stack, out = {}, {}, set(), [], []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in graph.get(v, []):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                out.append(cycle_through(sorted(comp), graph))

    sys.setrecursionlimit(max(10000, sys.getrecursionlimit()))
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return out


def cycle_through(comp, graph):
    """A closed path inside one component, from its first node."""
    members = set(comp)
    start = comp[0]
    prev = {start: None}
    queue = [start]
    while queue:
        v = queue.pop(0)
        for w in graph.get(v, []):
            if w not in members:
                continue
            if w == start:
                path = [v]
                while prev[path[-1]] is not None:
                    path.append(prev[path[-1]])
                return list(reversed(path))
            if w not in prev:
                prev[w] = v
                queue.append(w)
    return comp


def main(argv):
    ap = argparse.ArgumentParser(description="Checks includes, layers and cycles of the build.")
    ap.add_argument("--manifest", required=True)
    ap.add_argument("--layers", required=True)
    ap.add_argument("--source-dir", default=".")
    args = ap.parse_args(argv)

    source_dir = os.path.abspath(args.source_dir)
    try:
        targets = read_manifest(args.manifest, source_dir)
        order, table, apart = read_layers(args.layers)
    except (OSError, ValueError) as e:
        print(f"check_modules: {e}", file=sys.stderr)
        return 2
    faults = Checker(source_dir, targets, order, table, apart).run()
    for f in faults:
        print(f)
    if faults:
        print(f"{len(faults)} module boundary fault(s)", file=sys.stderr)
        return 1
    print(f"module boundaries hold: {len(targets)} targets, layers {' < '.join(order)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
