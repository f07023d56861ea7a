#!/usr/bin/env python3
"""A small reader of VST 2 program (fxp) and bank (fxb) files, written apart
from the host's own: prints one line per header and per program."""
import struct
import sys


def main(path):
    data = open(path, "rb").read()
    magic, byte_size, fx_magic, version, fx_id, fx_version, count = struct.unpack(">4si4siiii", data[:28])
    assert magic == b"CcnK", magic
    assert byte_size == len(data) - 8, (byte_size, len(data))
    kind = fx_magic.decode("ascii")
    print(f"{kind} version={version} id={fx_id} fxversion={fx_version} count={count} size={len(data)}")
    def program(at):
        m, size, fm, _, pid, _, n = struct.unpack(">4si4siiii", data[at:at + 28])
        assert m == b"CcnK" and fm == b"FxCk", (m, fm)
        assert size == 48 + 4 * n, (size, n)
        name = data[at + 28:at + 56].split(b"\0")[0].decode("latin-1")
        values = struct.unpack(f">{n}f", data[at + 56:at + 56 + 4 * n])
        print("program id=%d name=%s values=%s" % (pid, name, " ".join("%.6g" % v for v in values)))
        return at + 56 + 4 * n
    if kind == "FxBk":
        at = 156
        for _ in range(count):
            at = program(at)
        assert at == len(data)
    elif kind == "FxCk":
        assert program(0) == len(data)
    elif kind in ("FPCh", "FBCh"):
        at = 56 if kind == "FPCh" else 156
        (n,) = struct.unpack(">i", data[at:at + 4])
        assert at + 4 + n == len(data)
        print(f"chunk size={n}")
    else:
        raise SystemExit("unknown kind " + kind)


if __name__ == "__main__":
    main(sys.argv[1])
