#!/usr/bin/env python3
"""Which folder of src/ may include which: the table, and the check that holds the sources to it.

    include_rules.py <source root>              check src/ and tests/
    include_rules.py --planted <source root>    check that planted faults are caught

Each folder of src/ is one library. A folder may include its own headers and those of the
folders its row names, and, through them, of the folders those name in turn: the core sits
above the services, the front ends above the core, and the program above all. The admin
listener and the window are two wings over the core that never include each other.

A folder of tests/ tests the folder of src/ with the same name and may include what that
folder may include; the rows of TEST_EXTRAS name what a test folder uses on top of that.

Every include of a header under src/ counts, in quotes or angle brackets, written from the
src/ root or relative to the including file. A folder holding C++ files that the table does
not name fails the check, and so does a row of the table whose folder is gone: a new folder
takes its place in the architecture by a line here.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

# What each folder of src/ may include besides itself, from the bottom up.
SRC_RULES = {
    "common": [],
    "models": [],
    "settings": ["common"],
    "torrent": ["common"],
    "http": ["common"],
    "monitor": ["models", "torrent"],
    "publish": ["settings", "models", "torrent"],
    "update": ["settings", "torrent"],
    "core": ["http", "monitor", "publish", "update"],
    # The front ends over the core.
    "admin": ["core"],
    "window/settings": ["settings"],
    "window/monitor": ["settings", "monitor"],
    "window/publish": ["publish", "window/monitor"],
    "window": ["core", "window/settings", "window/monitor", "window/publish"],
    # The entry point starts the core and the admin listener; the window is a module it loads.
    "program": ["core", "admin"],
}

# Test folders without a folder of src/ of their name, and what test folders use beyond the
# folder they test.
TEST_EXTRAS = {
    "support": ["settings", "torrent"],  # the settings store and engine that tests are given
    "install": [],
    "reliability": ["publish", "torrent"],
    "torrent": ["settings"],  # tests write the engine's options through the settings store
    "window/monitor": ["window/settings"],  # the status page follows the options page
}

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*[<"]([^>"]+)[>"]', re.M)
SOURCE_SUFFIXES = (".cpp", ".h")
# Folders of other people's code that tests install beside their scripts.
FOREIGN = {"node_modules", "__pycache__"}


def closure(rules, folder):
    """The folders that `folder` may include: itself, its row, and their rows in turn."""
    allowed, pending = set(), [folder]
    while pending:
        name = pending.pop()
        if name not in allowed:
            allowed.add(name)
            pending.extend(rules.get(name, []))
    return allowed


def source_folders(top):
    """Folders below `top` that hold C++ files, relative to it."""
    folders = set()
    for directory, subdirs, files in os.walk(top):
        subdirs[:] = sorted(d for d in subdirs if not d.startswith(".") and d not in FOREIGN)
        if any(f.endswith(SOURCE_SUFFIXES) for f in files):
            folders.add(os.path.relpath(directory, top).replace(os.sep, "/"))
    return folders


def included_folder(src, including_file, name):
    """The folder of src/ that an include names, or None when it names no header of src/."""
    candidates = [os.path.join(os.path.dirname(including_file), name), os.path.join(src, name)]
    for candidate in candidates:
        if os.path.isfile(candidate):
            relative = os.path.relpath(os.path.realpath(candidate), os.path.realpath(src))
            if relative.startswith(".."):
                continue  # the file beside a test, not a header of src/
            return os.path.dirname(relative).replace(os.sep, "/")
    return None


def check_tree(top, src, allowed_of):
    """Faults of the files below `top`; allowed_of maps each folder to its set of folders."""
    faults = []
    for folder in sorted(source_folders(top)):
        if folder not in allowed_of:
            faults.append("%s/%s: folder not in the table" % (os.path.basename(top), folder))
            continue
        directory = os.path.join(top, folder)
        for file in sorted(f for f in os.listdir(directory) if f.endswith(SOURCE_SUFFIXES)):
            path = os.path.join(directory, file)
            with open(path, encoding="utf-8", errors="replace") as stream:
                text = stream.read()
            for match in INCLUDE.finditer(text):
                target = included_folder(src, path, match.group(1))
                if target is not None and target not in allowed_of[folder]:
                    line = text.count("\n", 0, match.start()) + 1
                    faults.append("%s:%d: %s/ may not include %s/ (\"%s\")" % (
                        os.path.relpath(path, os.path.dirname(top)), line,
                        os.path.basename(top) + "/" + folder, target, match.group(1)))
    return faults


def check(root):
    src, tests = os.path.join(root, "src"), os.path.join(root, "tests")
    src_allowed = {folder: closure(SRC_RULES, folder) for folder in SRC_RULES}
    test_allowed = {}
    for folder in set(SRC_RULES) | set(TEST_EXTRAS):
        allowed = set(src_allowed.get(folder, set()))
        for extra in TEST_EXTRAS.get(folder, []):
            allowed |= src_allowed[extra]
        test_allowed[folder] = allowed

    faults = ["table: src/%s holds no C++ file" % folder
              for folder in sorted(set(SRC_RULES) - source_folders(src))]
    faults += ["table: no src/ folder %s, named by %s" % (name, folder)
               for folder, names in sorted(SRC_RULES.items()) + sorted(TEST_EXTRAS.items())
               for name in names if name not in SRC_RULES]
    faults += check_tree(src, src, src_allowed)
    faults += check_tree(tests, src, test_allowed)
    return faults


# Each planted fault: the file it goes into (created when missing), the line, and a piece of
# the report that must name it.
PLANTED = [
    ("src/core/SourceServer.cpp", '#include "window/MainWindow.h"', "src/core/ may not include window/"),
    ("src/admin/AdminApi.cpp", '#include "window/TrayStatus.h"', "src/admin/ may not include window/"),
    ("src/window/MainWindow.cpp", '#include "admin/AdminServer.h"', "src/window/ may not include admin/"),
    ("src/models/ItemModel.cpp", '#include "../monitor/TableModel.h"', "src/models/ may not include monitor/"),
    ("src/window/settings/OptionsDialog.cpp", '#include <window/publish/FormChild.h>',
     "src/window/settings/ may not include window/publish/"),
    ("tests/publish/PublisherTest.cpp", '#include "window/publish/FileManagerDialog.h"',
     "tests/publish/ may not include window/publish/"),
    ("src/extras/Extra.h", "#pragma once", "src/extras: folder not in the table"),
]


def copy_sources(root, into):
    for top in ("src", "tests"):
        for directory, subdirs, files in os.walk(os.path.join(root, top)):
            subdirs[:] = [d for d in subdirs if d not in FOREIGN]
            for file in files:
                if file.endswith(SOURCE_SUFFIXES):
                    source = os.path.join(directory, file)
                    target = os.path.join(into, os.path.relpath(source, root))
                    os.makedirs(os.path.dirname(target), exist_ok=True)
                    shutil.copyfile(source, target)


def planted(root):
    """Runs the check as ctest does on copies of the sources, each with one fault planted."""
    failures = []
    with tempfile.TemporaryDirectory() as work:
        clean = os.path.join(work, "clean")
        copy_sources(root, clean)
        run = lambda tree: subprocess.run([sys.executable, __file__, tree], capture_output=True,
                                          text=True, timeout=120)
        untouched = run(clean)
        if untouched.returncode != 0:
            return ["the unchanged copy fails already:\n" + untouched.stdout]
        for index, (file, line, expected) in enumerate(PLANTED):
            tree = os.path.join(work, str(index))
            shutil.copytree(clean, tree)
            path = os.path.join(tree, file)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "a", encoding="utf-8") as stream:
                stream.write("\n" + line + "\n")
            result = run(tree)
            if result.returncode != 1 or expected not in result.stdout:
                failures.append("%s in %s: exit %d, expected \"%s\" in:\n%s" % (
                    line, file, result.returncode, expected, result.stdout + result.stderr))
            else:
                print("caught: %s in %s" % (line, file))
    return failures


def main(argv):
    if len(argv) == 3 and argv[1] == "--planted":
        failures = planted(argv[2])
        print("\n".join(failures) if failures else "every planted fault is caught")
        return 1 if failures else 0
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    if not os.path.isdir(os.path.join(argv[1], "src")):
        print("no src/ below %s" % argv[1], file=sys.stderr)
        return 2
    faults = check(argv[1])
    if faults:
        print("Includes across the folders' lines:")
        print("\n".join("  " + fault for fault in faults))
        return 1
    print("every include keeps to the folder table")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
