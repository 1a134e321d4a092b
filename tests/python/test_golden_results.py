"""Golden results: every call of golden_corpus.py gives the same result bits
as recorded in golden_results.json, so any build of the same source (another
compiler, other flags, another thread count, another machine) can be checked
against it.  A failure lists every call that differs."""
import json
import pathlib

import golden_corpus

GOLDEN = pathlib.Path(__file__).with_name("golden_results.json")


def test_results_match_golden_file():
    want, got = json.loads(GOLDEN.read_text()), golden_corpus.compute_digests()
    differ = [f"{name}: {got[name] if got[name].startswith('raised') else 'different result'}"
              for name in sorted(want.keys() & got.keys()) if got[name] != want[name]]
    differ += [f"{name}: missing from the corpus" for name in sorted(want.keys() - got.keys())]
    differ += [f"{name}: not in {GOLDEN.name}" for name in sorted(got.keys() - want.keys())]
    assert not differ, f"{len(differ)} of {len(want)} golden calls differ:\n" + "\n".join(differ)
