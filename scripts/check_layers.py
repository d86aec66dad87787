#!/usr/bin/env python3
"""Checks that every project include stays inside the including target's links.

Usage: scripts/check_layers.py <build dir>/layers.txt

layers.txt is written by CMake (cmake/VeskLayers.cmake): one line per target with its type,
folder, links, public links, benchmark links, sources and the headers it may include without a
link. The rules:

- A header belongs to the library of the nearest folder above it. A testing/ folder with a target
  of its own (vesk_testing_library) belongs to that target; one without belongs to the tests of its
  library.
- A file may include the headers of its own target and of the targets it links, directly or
  through their public links. A header's includes are checked against the header's own target.
- Product code (a target that is neither a test, a benchmark nor a test helper) includes no
  GoogleTest header.

Prints each include that breaks a rule, with its file and line, and exits 1 when there is one.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"]', re.MULTILINE)
TEST_FRAMEWORK_HEADERS = ("gtest/", "gmock/")
LIBRARY_TYPES = {"STATIC_LIBRARY", "SHARED_LIBRARY", "INTERFACE_LIBRARY"}
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Target:
    def __init__(self, fields):
        split = lambda text: [item for item in text.split("|") if item]
        self.name, self.type = fields[0], fields[1]
        self.folder = os.path.normpath(fields[2]) if fields[2] else ""
        self.links = split(fields[3])
        self.interface_links = split(fields[4])
        self.bench_links = split(fields[5])
        self.sources = [os.path.normpath(path) for path in split(fields[6])]
        self.unlinked_headers = set(split(fields[7]))


class Layers:
    def __init__(self, path):
        self.build = os.path.dirname(os.path.abspath(path))
        self.targets = {}
        for line in open(path, encoding="utf-8").read().splitlines():
            fields = line.split("\t")
            if len(fields) == 8:
                self.targets[fields[0]] = Target(fields)
        self.add_unbuilt_benchmarks()
        # Library folders: the folder of each library (the precompiled-header hosts are objects).
        self.libraries = {}
        for target in self.targets.values():
            if target.type in LIBRARY_TYPES and target.folder not in ("", "."):
                self.libraries.setdefault(target.folder, []).append(target.name)
        self.allowed = {name: self.closure([name] + self.project_links(t.links))
                        for name, t in self.targets.items()}
        self.test_code = {name for name, t in self.targets.items() if self.is_test_code(t)}

    def add_unbuilt_benchmarks(self):
        """A folder's bench/ files are checked even when the benchmarks are not built."""
        for target in list(self.targets.values()):
            if target.type not in LIBRARY_TYPES or target.folder in ("", "."):
                continue
            bench = os.path.join(ROOT, target.folder, "bench")
            name = target.name + "_bench"
            if name in self.targets or not os.path.isdir(bench):
                continue
            sources = sorted(os.path.join(bench, f) for f in os.listdir(bench) if f.endswith(".cpp"))
            self.targets[name] = Target([name, "EXECUTABLE", target.folder,
                                         "|".join([target.name] + target.bench_links), "", "", "|".join(sources), ""])

    def project_links(self, items):
        """The project targets among link items; generator expressions other than a copy of
        another target's links add nothing (a $<LINK_ONLY:...> item gives no headers)."""
        result = []
        for item in items:
            match = re.fullmatch(r"\$<TARGET_PROPERTY:([^,>]+),LINK_LIBRARIES>", item)
            if match and match.group(1) in self.targets:
                result.extend(self.project_links(self.targets[match.group(1)].links))
            elif item in self.targets:
                result.append(item)
        return result

    def closure(self, names):
        seen, stack = set(), list(names)
        while stack:
            name = stack.pop()
            if name not in seen:
                seen.add(name)
                stack.extend(self.project_links(self.targets[name].interface_links))
        return seen

    def is_test_code(self, target):
        links = target.links + target.interface_links
        return (target.name.endswith(("_tests", "_bench")) or target.name == "vesk_test_support"
                or "vesk_test_support" in links or "GTest::gtest" in links)

    def owners(self, header):
        """The targets a header belongs to, or None outside every library folder."""
        folder = os.path.dirname(header)
        below = None
        while folder:
            if folder in self.libraries:
                names = self.libraries[folder]
                if below == "testing":
                    # A testing/ folder without a target of its own: its library's tests.
                    tests = [name + "_tests" for name in names if name + "_tests" in self.targets]
                    return tests or names
                return names
            below = os.path.basename(folder)
            folder = os.path.dirname(folder)
        return None

    def compiled_files(self, target):
        """The project files a target compiles; a generated source (a test batch) stands for the
        project files it includes."""
        files = []
        for source in target.sources:
            if source.startswith(self.build + os.sep):
                for _, name, _ in read_includes(source):
                    path = os.path.normpath(os.path.join(os.path.dirname(source), name))
                    if path.startswith(ROOT + os.sep) and os.path.isfile(path):
                        files.append(path)
            elif source.startswith(ROOT + os.sep):
                files.append(source)
        return files


def read_includes(path):
    try:
        text = open(path, encoding="utf-8", errors="replace").read()
    except OSError:
        return []
    return [(m.group(1), m.group(2), text.count("\n", 0, m.start()) + 1) for m in INCLUDE.finditer(text)]


def resolve(kind, name, including, build):
    """The project file an include names, relative to the root, or None (system or generated)."""
    candidates = [os.path.join(os.path.dirname(including), name)] if kind == '"' else []
    candidates.append(os.path.join(ROOT, name))
    for candidate in map(os.path.normpath, candidates):
        if (candidate.startswith(ROOT + os.sep) and not candidate.startswith(build + os.sep)
                and os.path.isfile(candidate)):
            return os.path.relpath(candidate, ROOT)
    return None


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    layers = Layers(argv[1])
    faults = set()
    checked = set()

    def check(path, users):
        relative = os.path.relpath(path, ROOT)
        product_users = sorted(user for user in users if user not in layers.test_code)
        for kind, name, line in read_includes(path):
            if name.startswith(TEST_FRAMEWORK_HEADERS):
                if product_users:
                    faults.add(f"{relative}:{line}: includes <{name}> in product code ({', '.join(product_users)})")
                continue
            header = resolve(kind, name, path, layers.build)
            if header is None:
                continue
            if header.endswith(".cpp"):
                check(os.path.join(ROOT, header), users)
                continue
            owners = layers.owners(header)
            if owners is None:
                continue
            for user in users:
                target = layers.targets[user]
                if header in target.unlinked_headers:
                    continue
                if not any(owner in layers.allowed[user] for owner in owners):
                    faults.add(f"{relative}:{line}: includes {header} of {'/'.join(owners)}, "
                               f"which {user} does not link")
            if header not in checked:
                checked.add(header)
                check(os.path.join(ROOT, header), owners)

    users_of = {}
    for name, target in layers.targets.items():
        for path in layers.compiled_files(target):
            users_of.setdefault(path, []).append(name)
    for path, users in sorted(users_of.items()):
        check(path, users)

    for fault in sorted(faults):
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) break the layering (README \"Layout\"): move the header to the "
              "level of its users, or link the target that owns it")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
