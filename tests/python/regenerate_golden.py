"""Rewrites golden_results.json from the modules in $QTK_MODULE_DIR (default:
this checkout's build/python):

    QTK_MODULE_DIR=<build>/python tools/in-root.sh python3 tests/python/regenerate_golden.py

Regenerating is a deliberate act for a deliberate change of results (a fixed
bug, a new rounding, new calls in the corpus), reviewed call by call in the
diff of the file.  A change that only makes things faster must give the same
bits: never regenerate for one; find out why results moved instead.
"""
import json
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import conftest  # noqa: E402,F401  (puts the modules on sys.path, registers the record types)
import golden_corpus  # noqa: E402

digests = golden_corpus.compute_digests()
failed = {name: d for name, d in digests.items() if d.startswith("raised")}
if failed:
    sys.exit("calls raised, nothing written:\n" + "\n".join(f"{k}: {v}" for k, v in sorted(failed.items())))
path = pathlib.Path(__file__).with_name("golden_results.json")
path.write_text(json.dumps(digests, indent=1, sort_keys=True) + "\n")
print(f"{len(digests)} digests from {conftest.MODULE_DIR} written to {path}")
