#!/usr/bin/env python3
"""Checks the direction of use between the folders of the tree.

The library's folders form layers, top to bottom: api, stream, pnm, input, instance, platform. A
file may include headers of its own folder and of the folders below it, and the public header;
never one of a folder above it, nor anything of the folders beside the library. Only api/ defines
what the library exports.

Beside the library, each folder uses it as a host does: through the public header and the host
layer (host/layer/, included as "layer/..."), never through the library's internal folders. The
test suite (tests/) is the one exception: it asserts internals through the internal library, and its
support headers that do (the named test interfaces below) may serve the fuzzers and the bench too.

    check_layers.py SOURCE_DIR     checks the tree; exit status 1 and one line a fault otherwise
    check_layers.py --self-test    shows on small made-up trees that each kind of fault is found
"""
import os
import shutil
import re
import sys
import tempfile

LAYERS = ["api", "stream", "pnm", "input", "instance", "platform"]
EXPORTER = "api"
PUBLIC_HEADER = "ktpnm.h"

# What an include names, by the first part of its path: a library layer, or one of these.
HOST_LAYER = "layer"      # host/layer/
TOOL = "ktview"           # host/ktview/
TEST_SUPPORT = "support"  # tests/support/, as the test programs name it
BESIDE_NAMES = {"tests", "fuzz", "bench", "host", "examples", TOOL, TEST_SUPPORT}

# Test support headers that reach into the library for the fuzzers and the bench, by the name they
# are included as.
TEST_INTERFACES = {"tests/support/library_internals.h", "tests/support/pixel_path_row.h",
                   "tests/support/row_kernels.h"}

# Each folder beside the library, the most specific first, and the kinds of include it may use
# besides the public header, the standard library and files of its own folder.
BESIDE = [
    ("include", set()),
    ("examples", set()),  # hosts to copy from: the public header and their own files
    ("host/layer", {HOST_LAYER}),
    ("host/ktview", {HOST_LAYER, TOOL}),
    ("host/digests", {HOST_LAYER}),
    ("host/tests", {HOST_LAYER, TOOL, TEST_SUPPORT}),
    ("host", {HOST_LAYER}),
    ("bench", {HOST_LAYER, "bench", "tests-interface"}),
    ("fuzz", {HOST_LAYER, "fuzz", "tests-interface"}),
    ("tests", {HOST_LAYER, TEST_SUPPORT, "library", "tests-interface"}),
]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
# What the library exports carries the visibility macro; a platform's own entry (a load entry with C
# linkage, say) does not, and may sit in platform/.
EXPORT = re.compile(r'\bKTPNM_API\b')
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")


def sources(root, folder):
    top = os.path.join(root, folder)
    for directory, _, names in os.walk(top):
        for name in sorted(names):
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.join(directory, name)
                yield os.path.relpath(path, root), path


def strip_comments(line):
    return line.split("//", 1)[0]


def kind_of(target):
    """What an include names: "public", "local" (a file of the includer's folder), a layer, or the
    first part of its path beside the library ("tests-interface" for a named test interface)."""
    if target == PUBLIC_HEADER:
        return "public"
    if target in TEST_INTERFACES:
        return "tests-interface"
    if "/" not in target:
        return "local"
    return target.split("/", 1)[0]


def layer_faults(where, folder, target):
    kind = kind_of(target)
    if kind in LAYERS and LAYERS.index(kind) < LAYERS.index(folder):
        return [f"{where}: {folder}/ includes {target} from the layer above it"]
    if kind in BESIDE_NAMES or kind == "tests-interface" or kind == HOST_LAYER:
        return [f"{where}: {folder}/ includes {target}, which is not library code"]
    return []


def beside_faults(where, folder, allowed, target):
    kind = kind_of(target)
    if kind in ("public", "local") or kind in allowed:
        return []
    if kind in LAYERS:
        if "library" in allowed:
            return []
        return [f"{where}: {folder}/ includes {target}; beside the library it may use the public header, "
                "the host layer and a named test interface only"]
    return [f"{where}: {folder}/ includes {target}, which is not for {folder}/ to use"]


def folder_of(relative):
    """The checked folder a file belongs to, and for a folder beside the library what it may use."""
    top = relative.split(os.sep, 1)[0]
    if top in LAYERS:
        return top, None
    for folder, allowed in BESIDE:
        if relative.startswith(folder + os.sep):
            return folder, allowed
    return None, None


def faults_of_file(relative, path):
    folder, allowed = folder_of(relative)
    if folder is None:
        return []
    faults = []
    with open(path, encoding="utf-8", errors="replace") as text:
        for number, line in enumerate(text, 1):
            where = f"{relative}:{number}"
            match = INCLUDE.match(line)
            if match:
                if folder in LAYERS:
                    faults.extend(layer_faults(where, folder, match.group(1)))
                else:
                    faults.extend(beside_faults(where, folder, allowed, match.group(1)))
            if folder in LAYERS and folder != EXPORTER and EXPORT.search(strip_comments(line)):
                faults.append(f"{where}: {folder}/ exports a name; exported names live in {EXPORTER}/")
    return faults


def check(root):
    faults = []
    present = [folder for folder in LAYERS if os.path.isdir(os.path.join(root, folder))]
    for folder in LAYERS:
        if folder not in present:
            faults.append(f"{folder}/: the layer's folder is missing")
    tops = present + sorted({folder.split("/", 1)[0] for folder, _ in BESIDE})
    for top in tops:
        if not os.path.isdir(os.path.join(root, top)):
            continue
        for relative, path in sources(root, top):
            faults.extend(faults_of_file(relative, path))
    return faults


def write_tree(root, files):
    for folder in LAYERS:
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    for relative, content in files.items():
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(content)


def self_test():
    sound = {
        "api/entries.cpp": '#include "stream/open.h"\n#include "platform/memory.h"\nextern "C" {\n}\n',
        "stream/open.h": '#include "pnm/header.h"\n#include "stream/rows.h"\n#include "ktpnm.h"\n',
        "pnm/header.h": '#include "input/local_file.h"\n#include <cstdint>\n',
        "input/local_file.h": '#include "instance/proc_data.h"\n// KTPNM_API only in a comment\n',
        "instance/proc_data.h": '#include "platform/memory.h"\n',
        "platform/memory.h": "#pragma once\n",
        "include/ktpnm.h": "#include <stdint.h>\n",
        "host/layer/session.cpp": '#include "ktpnm.h"\n#include "layer/session.h"\n',
        "host/ktview/main.cpp": '#include "ktview/jobs.h"\n#include "layer/session.h"\n',
        "host/tests/cli_test.cpp": '#include "ktview_runner.h"\n#include "support/pnm_writer.h"\n',
        "bench/bench.cpp": '#include "ktpnm.h"\n#include "layer/host_file.h"\n#include "bench_images.h"\n',
        "fuzz/target.cpp": '#include "fuzz/check.h"\n#include "layer/session.h"\n'
                           '#include "tests/support/library_internals.h"\n',
        "tests/open_test.cpp": '#include "stream/open.h"\n#include "support/test_instance.h"\n',
    }
    broken = {
        "pnm/samples.h": ('#include "stream/rows.h"\n', "from the layer above"),
        "instance/slots.cpp": ('#include "api/table.h"\n', "from the layer above"),
        "platform/memory.cpp": ('#include "input/local_file.h"\n', "from the layer above"),
        "input/local_file.cpp": ('#include "tests/support/host.h"\n', "not library code"),
        "stream/rows.cpp": ('KTPNM_API void KtStreamRead(void) {}\n', "exports a name"),
        "pnm/steps.cpp": ('extern "C" {\nKTPNM_API uint32_t dwGetInt(ProcData *proc);\n}\n', "exports a name"),
        "bench/bench.cpp": ('#include "pnm/header.h"\n', "named test interface only"),
        "host/ktview/jobs.cpp": ('#include "stream/open_close.h"\n', "named test interface only"),
        "host/layer/session.cpp": ('#include "ktview/options.h"\n', "not for host/layer/ to use"),
        "host/layer/filter_instance.cpp": ('#include "support/test_instance.h"\n', "not for host/layer/ to use"),
        "fuzz/target.cpp": ('#include "instance/proc_data.h"\n', "named test interface only"),
        "fuzz/other.cpp": ('#include "tests/support/scripted_file.h"\n', "not for fuzz/ to use"),
        "host/tests/layer_test.cpp": ('#include "input/local_file.h"\n', "named test interface only"),
        "tests/cli_test.cpp": ('#include "ktview/options.h"\n', "not for tests/ to use"),
        "include/ktpnm.h": ('#include "layer/session.h"\n', "not for include/ to use"),
    }
    failures = []
    with tempfile.TemporaryDirectory() as root:
        write_tree(root, sound)
        if check(root):
            failures.append(f"a sound tree is faulted: {check(root)}")
    for relative, (content, wanted) in broken.items():
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, dict(sound, **{relative: content}))
            found = check(root)
            if not any(relative in fault and wanted in fault for fault in found):
                failures.append(f"{relative} ({wanted!r}) is not found: {found}")
    with tempfile.TemporaryDirectory() as root:
        write_tree(root, sound)
        shutil.rmtree(os.path.join(root, "input"))
        if not any("input/: the layer's folder is missing" in fault for fault in check(root)):
            failures.append("a missing layer is not found")
    for failure in failures:
        print("self-test:", failure)
    print(f"self-test: {len(broken) + 2 - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


def main(arguments):
    if arguments == ["--self-test"]:
        return self_test()
    if len(arguments) != 1:
        print(__doc__.strip())
        return 2
    faults = check(arguments[0])
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) or export(s) break the direction of the layers")
        return 1
    print("every include runs downwards: " + " > ".join(LAYERS) + "; beside them, only the public header, "
          "the host layer and named test interfaces")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
