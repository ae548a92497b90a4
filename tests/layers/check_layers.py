#!/usr/bin/env python3
"""Checks the direction of use between the library's folders.

The library's folders form layers, top to bottom: api, stream, pnm, input, instance, platform. A
file may include headers of its own folder and of the folders below it, and the public header;
never one of a folder above it, nor anything of the test suite, the fuzzers, the benchmarks or the
reference host. Only api/ defines what the library exports. The reference host and the benchmarks
sit beside the library and use only its public header.

    check_layers.py SOURCE_DIR     checks the tree; exit status 1 and one line a fault otherwise
    check_layers.py --self-test    shows on small made-up trees that each kind of fault is found
"""
import os
import shutil
import re
import sys
import tempfile

LAYERS = ["api", "stream", "pnm", "input", "instance", "platform"]
BESIDE = ["tests", "fuzz", "bench", "host"]
PUBLIC_ONLY = ["host", "bench"]
EXPORTER = "api"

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


def faults_of_file(relative, path, folder):
    faults = []
    with open(path, encoding="utf-8", errors="replace") as text:
        for number, line in enumerate(text, 1):
            where = f"{relative}:{number}"
            match = INCLUDE.match(line)
            if match:
                target = match.group(1).split("/", 1)[0]
                if folder in LAYERS and target in LAYERS and LAYERS.index(target) < LAYERS.index(folder):
                    faults.append(f"{where}: {folder}/ includes {match.group(1)} from the layer above it")
                elif folder in LAYERS and target in BESIDE:
                    faults.append(f"{where}: {folder}/ includes {match.group(1)}, which is not library code")
                elif folder in PUBLIC_ONLY and target in LAYERS:
                    faults.append(f"{where}: {folder}/ includes {match.group(1)}; it may use the public header only")
            if folder in LAYERS and folder != EXPORTER and EXPORT.search(strip_comments(line)):
                faults.append(f"{where}: {folder}/ exports a name; exported names live in {EXPORTER}/")
    return faults


def check(root):
    faults = []
    present = [folder for folder in LAYERS if os.path.isdir(os.path.join(root, folder))]
    for folder in LAYERS:
        if folder not in present:
            faults.append(f"{folder}/: the layer's folder is missing")
    for folder in present + [f for f in PUBLIC_ONLY if os.path.isdir(os.path.join(root, f))]:
        for relative, path in sources(root, folder):
            faults.extend(faults_of_file(relative, path, folder))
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
        "host/tool.cpp": '#include "ktpnm.h"\n#include "layer/session.h"\n',
    }
    broken = {
        "pnm/samples.h": ('#include "stream/rows.h"\n', "from the layer above"),
        "instance/slots.cpp": ('#include "api/table.h"\n', "from the layer above"),
        "platform/memory.cpp": ('#include "input/local_file.h"\n', "from the layer above"),
        "input/local_file.cpp": ('#include "tests/support/host.h"\n', "not library code"),
        "stream/rows.cpp": ('KTPNM_API void KtStreamRead(void) {}\n', "exports a name"),
        "pnm/steps.cpp": ('extern "C" {\nKTPNM_API uint32_t dwGetInt(ProcData *proc);\n}\n', "exports a name"),
        "bench/bench.cpp": ('#include "pnm/header.h"\n', "public header only"),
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
    print("every include runs downwards: " + " > ".join(LAYERS))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
