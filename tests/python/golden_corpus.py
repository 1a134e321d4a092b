"""A fixed corpus of calls into brenvik, ostrevel, dulmire and taskelon, each
under a stable name, and the SHA-256 digest of each call's result.

The circuits and arguments come from random.Random with fixed seeds, so the
corpus is the same on every run; changing it changes golden_results.json, so
extend it with new names rather than editing existing calls.  Import this
after conftest.py (or anything else that puts the modules on sys.path and
imports circuit_records).
"""
import hashlib
import json
import math
import os
import pathlib
import random
import subprocess
import sys

import numpy as np

import brenvik
import circuit_records as cr
import dulmire
import ostrevel
import taskelon

I = cr.CircuitInstruction
TAU = 2 * math.pi

# The simulator's vocabulary: parameter count of every gate name.
PARAMS = {**dict.fromkeys("X Y Z H S SDG T TDG Tdg I ID SX SY SWAP ISWAP CX CNOT CY CZ CH CCX TOFFOLI CSWAP".split(),
                          0),
          **dict.fromkeys("RX RY RZ P U1 RZZ ISINGZZ IZZ RXX RYY CRX CRY CRZ CP CU1".split(), 1),
          "R": 2, "U2": 2, "CU2": 2, "U3": 3, "U": 3, "CU3": 3, "CU": 4}
# Each name in its own form: (targets, controls).  Every other name acts on one target.
FORM = {**dict.fromkeys("SWAP ISWAP RZZ ISINGZZ IZZ RXX RYY".split(), (2, 0)), "CSWAP": (2, 1),
        **dict.fromkeys("CX CNOT CZ".split(), (2, 0)),  # the two-target fast path
        **dict.fromkeys("CY CH CRX CRY CRZ CP CU1 CU2 CU3 CU".split(), (1, 1)), "CCX": (1, 2), "TOFFOLI": (1, 2)}
FIXED, ROTATIONS = "X Y Z H S SDG T TDG I ID SX SY".split(), "RX RY RZ P U1 R U2 U3 U".split()
SHAPES = [  # (names, targets, fewest and most controls) of random instructions
    (FIXED + ROTATIONS + ["Tdg"], 1, 0, 0), ("SWAP ISWAP RZZ ISINGZZ IZZ RXX RYY CX CNOT CZ".split(), 2, 0, 0),
    (FIXED + ROTATIONS + "CX CNOT CY CZ CH CRX CRY CRZ CP CU1 CU2 CU3 CU".split(), 1, 1, 3),
    (["CCX", "TOFFOLI"], 1, 2, 2), ("CSWAP SWAP ISWAP RZZ ISINGZZ IZZ RXX RYY".split(), 2, 1, 2)]


# ---- digests -------------------------------------------------------------

def _sha(data):
    return hashlib.sha256(data if isinstance(data, bytes) else data.encode()).hexdigest()


def digest_amplitudes(a):
    a = np.ascontiguousarray(a)
    return _sha(f"{a.dtype.str} {a.shape}\n".encode() + a.tobytes())


def digest_counts(counts):
    sets = counts if isinstance(counts, list) else [counts]
    return _sha(repr((type(counts).__name__, [sorted(d.items()) for d in sets])))


def _value(v):  # a params or parameter value: one double, or the values of every set
    return [float(x).hex() for x in v] if isinstance(v, list) else ("single", float(v).hex())


def _matrix(m):
    return np.asarray(m, dtype=np.complex128).tobytes().hex()


def _instruction(i):
    return (i.name, _matrix(i.matrix), list(i.targets), list(i.controls), i.param_name, _value(i.params),
            i.parameterized, i.dagger, i.ctrl_state)


def digest_record(c):
    # opaque_ptr holds an address (ostrevel stores its own record's): only whether it is set.
    return _sha(repr((c.num_qubits, c.parameter_prefix, c.num_parameters,
                      [(e.name, _value(e.value)) for e in c.parameters], c.opaque_ptr != 0,
                      c.parameter_tensor is None, c.use_parameter_tensor, c.parameter_buffer,
                      list(c.parameter_shape), c.opaque_int, [_instruction(i) for i in c.instructions])))


def digest_qv_matrices(ops):
    return _sha(repr((len(ops), [_matrix(op.matrix) for op in ops])))


# ---- circuits ------------------------------------------------------------

def circuit(n, instructions):
    c = cr.CircuitData(n)
    c.instructions = list(instructions)
    return c


def angles(rng, count, sets=1):
    return [rng.uniform(-TAU, TAU) for _ in range(count * sets)]


def measure(q, cbit):
    return I("MEASURE", targets=[q], controls=[cbit])


def generic_prefix(rng, n):
    """A state with no zero amplitude: U3 on every qubit, a CX chain, RY on every qubit."""
    return ([I("U3", targets=[q], params=angles(rng, 3)) for q in range(n)]
            + [I("CX", targets=[q + 1], controls=[q]) for q in range(n - 1)]
            + [I("RY", targets=[q], params=angles(rng, 1)) for q in range(n)])


def random_instruction(rng, qubits, sets=1):
    """A gate of the whole vocabulary on qubits drawn from `qubits`, with controls, open controls and dagger;
    parameters for `sets` parameter sets."""
    names, k, fewest, most = rng.choice([s for s in SHAPES if s[1] + s[2] <= len(qubits)])
    name, q = rng.choice(names), rng.sample(qubits, len(qubits))
    controls = q[k:k + rng.randint(fewest, min(most, len(qubits) - k))]
    ctrl_state = "".join(rng.choice("01") for _ in controls) if rng.random() < 0.5 else ""
    # "Tdg" has no dagger form, nor have the plain two-target CX, CNOT and CZ.
    dagger = rng.random() < 0.3 and name != "Tdg" and not (k == 2 and not controls and name in ("CX", "CNOT", "CZ"))
    return I(name, targets=q[:k], controls=controls, params=angles(rng, PARAMS[name], sets),
             parameterized=sets > 1 and PARAMS[name] > 0, dagger=dagger, ctrl_state=ctrl_state)


def gate_variants(rng, name):
    """The name in its own form, with dagger, with one more control, and with two more of which one is open."""
    nt, nc = FORM.get(name, (1, 0))
    fast_cx = name in ("CX", "CNOT", "CZ")  # these take their controls as one target less
    out = {"plain": (nt, nc, False, "")}
    if name != "Tdg":  # "Tdg" exists only on the fast path
        out["dagger"] = (1, 1, True, "") if fast_cx else (nt, nc, True, "")
        out["ctrl"] = (1, 1, False, "") if fast_cx else (nt, nc + 1, False, "")
        # Open: the first added control; the second lies beyond ctrl_state, so it is closed.
        out["ctrl_open"] = (1, 2, True, "01") if fast_cx else (nt, nc + 2, False, "1" * nc + "0")
    for variant, (nt, nc, dagger, ctrl_state) in out.items():
        q = rng.sample(range(6), nt + nc)
        yield variant, I(name, targets=q[:nt], controls=q[nt:], params=angles(rng, PARAMS[name]), dagger=dagger,
                         ctrl_state=ctrl_state)


def unitary(rng, d):
    """A d x d unitary as d*d column-major entries, from Gram-Schmidt on random complex columns."""
    cols = []
    for _ in range(d):
        v = [complex(rng.gauss(0, 1), rng.gauss(0, 1)) for _ in range(d)]
        for u in cols:
            dot = sum(a.conjugate() * b for a, b in zip(u, v))
            v = [b - dot * a for a, b in zip(u, v)]
        norm = math.sqrt(sum(abs(b) ** 2 for b in v))
        cols.append([b / norm for b in v])
    return [z for col in cols for z in col]


def blocked_circuit(rng, n, segments, per_segment):
    """Runs of gates on a few qubits mixing low and high ones, each run on another mix, joined by gates
    between the lowest and the highest qubits: the large-state runs change their qubit layout."""
    out = generic_prefix(rng, n)
    for _ in range(segments):
        pool = rng.sample(range(3), 1) + rng.sample(range(3, n - 3), 3) + rng.sample(range(n - 3, n), 2)
        out += [random_instruction(rng, pool) for _ in range(per_segment)]
        out += [I("RXX", targets=[0, n - 1], params=angles(rng, 1)),
                I("CU", targets=[1], controls=[n - 2], params=angles(rng, 4)),
                I("SWAP", targets=[2, n - 3]), I("H", targets=[n - 1]), I("CX", targets=[n - 1], controls=[0])]
    return out


# ---- the corpus ----------------------------------------------------------

def brenvik_calls():
    calls = {}

    def add(key, call):
        assert key not in calls, key
        calls[key] = call

    def states(name, c, precisions=(False, True)):
        for f32 in precisions:
            add(f"states/{name}/{'f32' if f32 else 'f64'}",
                lambda c=c, f32=f32: digest_amplitudes(brenvik.cal_states_cpp(c, f32)))

    def run(name, c, shots, cbits, seeds, precisions=(False, True)):
        for f32 in precisions:
            for seed in seeds:
                add(f"run/{name}/{'f32' if f32 else 'f64'}/seed{seed}",
                    lambda c=c, f32=f32, seed=seed: digest_counts(brenvik.run_cpp(c, shots, cbits, seed, f32)))

    # Every gate name in its variants, after a generic state of six qubits.
    rng = random.Random(101)
    for name in PARAMS:
        for variant, ins in gate_variants(rng, name):
            states(f"gate/{name}/{variant}", circuit(6, generic_prefix(rng, 6) + [ins]))
    markers = [I(m, targets=[1], controls=[0], ctrl_state="0") for m in ("MEASURE", "BARRIER", "QIF", "QWHILE")]
    states("markers", circuit(3, generic_prefix(rng, 3) + markers + [I("X", targets=[2])]))
    # Parameters beyond a gate's count are ignored, missing ones read 0.0, fixed gates ignore theirs.
    states("param_counts", circuit(3, generic_prefix(rng, 3) + [
        I("H", targets=[0], params=[0.5]), I("CX", targets=[2], controls=[1], params=[0.1, 0.2]),
        I("RX", targets=[1], params=[]), I("RZ", targets=[2], params=[0.1, 0.2, 0.3]),
        I("U3", targets=[0], params=[1.3]), I("U2", targets=[1], params=[]),
        I("CU", targets=[2], controls=[0], params=[0.4, 0.5]), I("RYY", targets=[0, 2], params=[0.7, 9.0])]))
    # RESET of a qubit that is exactly |1> (the only reproducible RESET of cal_states_cpp) with 0 and 2 targets.
    c = [I("X", targets=[3])] + generic_prefix(rng, 3) + [
        I("RESET", targets=[3, 0]), I("RESET"), I("H", targets=[3]), I("CRY", targets=[3], controls=[1], params=[0.7])]
    states("reset_of_one", circuit(5, c))

    # "CU": several parameter values, dagger, controls, missing parameters, single and batched.
    rng = random.Random(202)
    for k in range(6):
        ins = [I("CU", targets=[rng.randrange(3)], params=angles(rng, 4)) for _ in range(4)]
        for j, i in enumerate(ins):
            i.controls = [q for q in range(3) if q != i.targets[0]][: j % 3]
            i.dagger, i.ctrl_state = j == 1, "0" if j == 3 else ""
        states(f"cu/values{k}", circuit(3, generic_prefix(rng, 3) + ins))
    states("cu/fewer_params", circuit(2, generic_prefix(rng, 2) + [
        I("CU", targets=[0], controls=[1], params=p) for p in ([0.3], [0.3, 1.2], [0.3, 1.2, -2.1], [])]))
    for sets in (2, 5):
        c = generic_prefix(rng, 3) + [I("CU", targets=[q % 3], controls=[(q + 1) % 3], params=angles(rng, 4, sets),
                                        parameterized=True, dagger=q == 2) for q in range(4)]
        c += [I("CU", targets=[q], params=angles(rng, 4, sets)) for q in range(3)]
        states(f"cu/batched{sets}", circuit(3, c))

    # The instruction member `matrix` (column-major 2x2 and 4x4) is not read by the simulator: each pair of
    # calls gives the same digest.
    rng = random.Random(303)
    base = generic_prefix(rng, 4) + [I("U3", targets=[1], params=angles(rng, 3)),
                                     I("RXX", targets=[0, 3], params=[0.9]),
                                     I("CU", targets=[2], controls=[0], params=angles(rng, 4))]
    with_matrix = [I(i.name, targets=i.targets, controls=i.controls, params=i.params,
                     matrix=unitary(rng, 2 ** len(i.targets))) for i in base]
    states("explicit_matrix/without", circuit(4, base))
    states("explicit_matrix/with", circuit(4, with_matrix))

    # Random circuits of the whole vocabulary, one qubit up to past the one-thread limit and the
    # single-level sampling table.
    for n, gates in [(1, 30), (2, 40), (3, 60), (4, 80), (6, 120), (9, 150), (12, 120), (14, 80), (15, 60),
                     (16, 60), (17, 50)]:
        rng = random.Random(1000 + n)
        states(f"random/n{n}", circuit(n, generic_prefix(rng, n) + [random_instruction(rng, list(range(n)))
                                                                     for _ in range(gates)]))
    # States that the simulator cuts into chunks, with gates on low and high qubits.
    for n, f32, segments in [(19, False, 6), (20, True, 5), (21, False, 4)]:
        states(f"blocked/n{n}", circuit(n, blocked_circuit(random.Random(2000 + n), n, segments, 30)), [f32])

    # Parameter sets: values of every set one after another; gates with exactly their own count of values
    # use them for every set; the set count from the first parameterized gate or from the parameter shape.
    def batched(rng, n, sets, gates):
        prefix = [I("RX", targets=[q], params=angles(rng, 1, sets), parameterized=True) for q in range(n)]
        prefix += [I("U2", targets=[n - 1], params=angles(rng, 2), parameterized=True),
                   I("CX", targets=[0], controls=[n - 1])]
        return prefix + [random_instruction(rng, list(range(n)), sets if rng.random() < 0.7 else 1)
                         for _ in range(gates)]
    for n, sets, gates in [(1, 2, 10), (4, 3, 60), (10, 5, 80), (15, 3, 30), (16, 4, 40), (19, 3, 60)]:
        rng = random.Random(3000 + n)
        states(f"batched/n{n}x{sets}", circuit(n, batched(rng, n, sets, gates)), [False] if n > 16 else (False, True))
    for shape in ([2, 4, 3], [2, 12]):  # (x, sets, params) or (x, sets * largest count)
        c = circuit(3, batched(random.Random(3100), 3, 4, 30))
        c.use_parameter_tensor, c.parameter_buffer, c.parameter_shape = True, 1, shape
        states(f"batched/shape{'x'.join(map(str, shape))}", c)
    rng = random.Random(3200)
    states("batched/reset_of_one/n16x3", circuit(16, [
        I("RX", targets=[q], params=angles(rng, 1, 3), parameterized=True) for q in range(16) if q != 9] + [
        I("X", targets=[9]), I("CX", targets=[10], controls=[0]), I("RESET", targets=[9]), I("H", targets=[9]),
        I("CRZ", targets=[9], controls=[0], params=angles(rng, 1, 3), parameterized=True)]))

    # Sampling: static circuits (measurements at the end), with a RESET before them, dynamic circuits
    # (gates and RESETs after a measurement), several parameter sets, the two-level table from 17 qubits.
    for n, shots in [(1, 500), (3, 2000), (6, 4000), (12, 3000), (17, 3000), (18, 2000)]:
        rng = random.Random(4000 + n)
        c = generic_prefix(rng, n) + [random_instruction(rng, list(range(n))) for _ in range(3 * n)]
        measured = rng.sample(range(n), min(n, 6))
        c += [measure(q, b) for b, q in enumerate(measured)]
        run(f"static/n{n}", circuit(n, c), shots, len(measured) + 1, [0, 77])  # the top bit is never written
    rng = random.Random(4100)
    c = generic_prefix(rng, 4) + [I("RESET", targets=[1])] + [measure(q, q) for q in range(4)]
    run("static/reset", circuit(4, c), 1000, 4, [3, 4, 5])
    run("static/batched", circuit(5, batched(rng, 5, 3, 40) + [measure(q, 4 - q) for q in range(5)]), 2000, 5, [11])
    for n, shots in [(2, 300), (5, 300), (9, 100)]:
        rng = random.Random(4200 + n)
        c = generic_prefix(rng, n) + [measure(0, 0), I("H", targets=[0]), I("RESET", targets=[1]),
                                      I("CRY", targets=[1], controls=[0], params=[1.1]), measure(1, 1),
                                      random_instruction(rng, list(range(n))), I("RESET", targets=[0]),
                                      I("BARRIER", targets=[0]), measure(n - 1, 2), measure(0, 1)]
        run(f"dynamic/n{n}", circuit(n, c), shots, 3, [5, 6])
    rng = random.Random(4300)
    c = batched(rng, 4, 2, 20) + [measure(2, 0), I("RX", targets=[2], params=[0.4, 0.5], parameterized=True),
                                  measure(2, 1)]
    run("dynamic/batched", circuit(4, c), 300, 2, [8])
    for sets in (1, 3):
        c = [I("H", targets=[q]) for q in range(4)] + [
            I("CU", targets=[q], controls=[(q + 1) % 4], params=angles(rng, 4, sets), parameterized=sets > 1)
            for q in range(4)]
        run(f"cu/sets{sets}", circuit(4, c + [measure(q, q) for q in range(4)]), 4000, 4, [1, 2], [False])
    return calls


def builder_calls():
    calls = {}
    for args in [(1, 20, ["x", "h", "s", "sdg", "y", "z"], 3), (2, 50, "all", 0), (5, 200, "all", 1),
                 (12, 500, "all", 987654), (3, 40, ("H", "CX", "swap"), 5), (4, 30, ["cx", "cx", "h"], 7),
                 (6, 0, "all", 2), (8, 100, ["cz", "cy", "swap", "SDG"], 2 ** 31 - 1)]:
        gates = args[2] if args[2] == "all" else "-".join(args[2])
        calls[f"clifford/data/{args[0]}q{args[1]}g/{gates}/seed{args[3]}"] = (
            lambda args=args: digest_record(dulmire.build_random_clifford_data(*args)))
    rng = random.Random(5000)
    for n, gates in [(1, 10), (3, 40), (7, 120)]:
        # Names outside the lower-case vocabulary become SDG; qubits are stored as given, extra ones ignored.
        names = [rng.choice("cx cz cy swap x y z s sdg h t CX".split() + [""]) for _ in range(gates)]
        qubits = [rng.sample(range(max(n, 4)), rng.randint(0, 3) if g == "swap" else 2 if g in ("cx", "cz", "cy")
                             else rng.randint(1, 3)) for g in names]
        calls[f"clifford/indices/{n}q{gates}g"] = (lambda n=n, names=names, qubits=qubits: digest_record(
            dulmire.build_random_clifford_from_indices(n, names, qubits)))

    def blocks(names):
        return [type(name, (), {}) for name in names]
    configs = [(4, ["RY"], ["CX"], 2, "θ", True), (5, ["RX", "U3"], ["CRZ"], 1, "theta", False),
               (3, ["R", "RXX"], ["RZZ", "CZ"], 3, "p", True), (1, ["RY"], ["CRX"], 1, "x", True),
               (2, ["H", "U2"], ["IsingZZ"], 2, "w", True), (6, ["SX", "RZ"], ["SWAP", "RY"], 1, "a", True),
               (7, ["U", "P"], ["CRY", "ISWAP"], 2, "b", False)]
    for kind in ("full", "linear", "reverse_linear", "circular", "pairwise"):
        for n, rot, ent, reps, prefix, final in configs:
            calls[f"nlocal/{kind}/{n}q/{'-'.join(rot)}/{'-'.join(ent)}/reps{reps}{'/final' if final else ''}"] = (
                lambda n=n, rot=rot, ent=ent, reps=reps, prefix=prefix, final=final, kind=kind: digest_record(
                    ostrevel.build_n_local_data(n, blocks(rot), blocks(ent), [kind] * len(ent), reps, False, prefix,
                                                final, False, "")))
    calls["nlocal/mixed/5q"] = lambda: digest_record(ostrevel.build_n_local_data(
        5, blocks(["RY", "CRX"]), blocks(["CX", "CRZ", "RYY"]), ["circular", "full", "pairwise", "linear"], 2, True,
        "m", True, True, "x"))
    return calls


# Quantum-volume lists: only the matrices, which follow from the seed and the index; the qubit pairs come
# from per-thread generators that live on across calls.
QV_CALLS = [(f"qv/{f}/n{n}/seed{seed}", f, n, seed) for f in ("build_qv_op_list", "build_qv_op_list_ultra")
            for n, seed in [(2, 0), (3, 1), (5, -1), (8, 12345), (16, 2 ** 31 - 1), (31, -987)]]


def qv_digests():
    return {name: digest_qv_matrices(getattr(taskelon, f)(n, 0, seed)) for name, f, n, seed in QV_CALLS}


def qv_digests_on_one_thread():
    """The QV digests from a fresh interpreter whose OpenMP regions run one thread, so that no call of
    another test has advanced the generators and one thread fills every list."""
    here, modules = pathlib.Path(__file__).resolve().parent, pathlib.Path(taskelon.__file__).resolve().parent
    code = (f"import sys, json\nsys.path[:0] = [{str(modules)!r}, {str(here)!r}]\nimport circuit_records\n"
            "import golden_corpus\nprint(json.dumps(golden_corpus.qv_digests()))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300,
                         env=dict(os.environ, OMP_NUM_THREADS="1"))
    if out.returncode != 0:
        raise RuntimeError(out.stderr.strip().splitlines()[-1] if out.stderr.strip() else f"exit {out.returncode}")
    return json.loads(out.stdout)


def compute_digests():
    """name -> digest of every call; a call that raises gets the text of its exception instead."""
    out = {}
    for name, call in {**brenvik_calls(), **builder_calls()}.items():
        try:
            out[name] = call()
        except Exception as e:  # noqa: BLE001  (recorded, then reported as a difference)
            out[name] = f"raised {type(e).__name__}: {e}"
    try:
        out.update(qv_digests_on_one_thread())
    except Exception as e:  # noqa: BLE001
        out.update({name: f"raised {type(e).__name__}: {e}" for name, *_ in QV_CALLS})
    return out
