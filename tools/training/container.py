"""Skalora's nnedi3 weights container (docs/nnedi3-weights-format.md): writing and reading."""
import struct

import numpy as np

MAGIC = b"SKNNEDI3"
VERSION = 1
KIND_PREDICTOR, KIND_OLD_PRESCREENER, KIND_NEW_PRESCREENER = 1, 2, 3
WINDOW_INPUTS = {0: 48, 1: 96, 2: 192, 3: 288, 4: 32, 5: 64, 6: 128}
NEURONS = {0: 16, 1: 32, 2: 64, 3: 128, 4: 256}


def expected_floats(kind, nsize, nns):
    if kind == KIND_PREDICTOR:
        return 2 * NEURONS[nns] * (WINDOW_INPUTS[nsize] + 1)
    return {KIND_OLD_PRESCREENER: 252, KIND_NEW_PRESCREENER: 280}[kind]


def write(path, records):
    """records: dicts with kind, nsize, nns, etype, index, floats."""
    keys = set()
    out = bytearray(MAGIC + struct.pack("<II", VERSION, len(records)))
    for r in records:
        key = (r["kind"], r["nsize"], r["nns"], r["etype"], r["index"])
        if key in keys:
            raise ValueError(f"duplicate record {key}")
        keys.add(key)
        floats = np.asarray(r["floats"], dtype="<f4")
        if len(floats) != expected_floats(r["kind"], r["nsize"], r["nns"]):
            raise ValueError(f"record {key} has {len(floats)} floats")
        if not np.all(np.isfinite(floats)):
            raise ValueError(f"record {key} holds a value that is not finite")
        out += struct.pack("<5B3xI", *key, len(floats)) + floats.tobytes()
    with open(path, "wb") as f:
        f.write(out)


def read(path):
    """Returns {(kind, nsize, nns, etype, index): float32 array}; raises ValueError when damaged."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 16 or data[:8] != MAGIC:
        raise ValueError("not a Skalora nnedi3 weights file")
    version, count = struct.unpack_from("<II", data, 8)
    if version != VERSION:
        raise ValueError(f"unsupported version {version}")
    pos, records = 16, {}
    for _ in range(count):
        if pos + 12 > len(data):
            raise ValueError("truncated record header")
        kind, nsize, nns, etype, index = struct.unpack_from("<5B", data, pos)
        if data[pos + 5 : pos + 8] != b"\0\0\0":
            raise ValueError("reserved bytes not zero")
        (n,) = struct.unpack_from("<I", data, pos + 8)
        key = (kind, nsize, nns, etype, index)
        if kind not in (1, 2, 3) or n != expected_floats(kind, nsize, nns):
            raise ValueError(f"bad record {key} with {n} floats")
        if key in records:
            raise ValueError(f"duplicate record {key}")
        pos += 12
        if pos + 4 * n > len(data):
            raise ValueError("truncated record")
        records[key] = np.frombuffer(data, dtype="<f4", count=n, offset=pos).copy()
        pos += 4 * n
    if pos != len(data):
        raise ValueError("data after the last record")
    return records
