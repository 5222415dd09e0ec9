#!/usr/bin/env python3
"""Python's plistlib on the other side of the interop tests.

  dump FILE     print FILE, read by plistlib, as tagged JSON on stdout
  write DIR     write every case below as DIR/NAME.xml, DIR/NAME.bin and the
                tagged JSON of its value as DIR/NAME.json

Tagged JSON keeps what JSON alone would lose: {"int": "<decimal>"},
{"real": "<16 hex digits of the IEEE bits>"}, {"date": <microseconds since
2001>}, {"data": "<hex>"}, {"str": ...}, {"bool": ...}, {"array": [...]},
{"dict": [[key, value], ...]}.
"""
import datetime
import json
import math
import plistlib
import struct
import sys

EPOCH = datetime.datetime(2001, 1, 1)


def tag(v):
    if isinstance(v, bool):
        return {"bool": v}
    if isinstance(v, int):
        return {"int": str(v)}
    if isinstance(v, plistlib.UID):
        return {"int": str(v.data)}
    if isinstance(v, float):
        return {"real": struct.pack(">d", v).hex()}
    if isinstance(v, str):
        return {"str": v}
    if isinstance(v, (bytes, bytearray)):
        return {"data": bytes(v).hex()}
    if isinstance(v, datetime.datetime):
        if v.tzinfo is not None:
            v = v.astimezone(datetime.timezone.utc).replace(tzinfo=None)
        d = v - EPOCH
        return {"date": (d.days * 86400 + d.seconds) * 1000000 + d.microseconds}
    if isinstance(v, list):
        return {"array": [tag(x) for x in v]}
    if isinstance(v, dict):
        return {"dict": [[k, tag(x)] for k, x in v.items()]}
    raise TypeError(type(v))


def cases():
    return {
        "scalars": {
            "yes": True, "no": False, "zero": 0, "small": 7, "byte": 255, "short": 65535,
            "word": 4294967295, "wide": 4294967296, "max": 2**63 - 1, "min": -2**63,
            "negative": -1, "bigUnsigned": 2**64 - 1, "half": 0.5, "third": 1.0 / 3,
            "huge": 1e300, "tiny": 5e-324, "negZero": -0.0, "inf": math.inf, "ninf": -math.inf,
        },
        "strings": [
            "", "plain", "<&>\"'", "caf\u00e9", "\u65e5\u672c\u8a9e", "\U0001F600 emoji",
            "tab\tnew\nline", "  padded  ", "]]>", "x" * 300, "\u00e9" * 40,
        ],
        "data": [b"", b"\x00", b"ab", b"abc", bytes(range(256)) * 3],
        "dates": [datetime.datetime(2001, 1, 1), datetime.datetime(1999, 12, 31, 23, 59, 59),
                  datetime.datetime(2026, 2, 28, 12, 0, 1), datetime.datetime(1970, 1, 1)],
        "nested": {"a": [{"b": [[], {}, [1, [2, [3]]]]}], "e": {}, "l": []},
        "emptyDict": {},
        "emptyArray": [],
        "stringRoot": "just a string",
        "manyKeys": {"key%04d" % i: i * 3 for i in range(400)},
        "manyObjects": list(range(70000)),
        "settings": {
            "enabledThemes": ["Theme%d.theme" % i for i in range(8)],
            "disabledThemes": ["Old.theme"],
            "morvaneEnabled": True, "darkModeEnabled": False,
            **{"Theme%d.theme" % t: {"com.vendor.app%d" % i: (3 if (i + t) % 4 == 0 else 0)
                                     for i in range(120)} for t in range(8)},
        },
    }


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "dump":
        with open(sys.argv[2], "rb") as f:
            value = plistlib.load(f)
        json.dump(tag(value), sys.stdout, ensure_ascii=True)
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == "write":
        out = sys.argv[2]
        for name, value in cases().items():
            for ext, fmt in (("xml", plistlib.FMT_XML), ("bin", plistlib.FMT_BINARY)):
                with open("%s/%s.%s" % (out, name, ext), "wb") as f:
                    plistlib.dump(value, f, fmt=fmt, sort_keys=False)
            with open("%s/%s.json" % (out, name), "w") as f:
                json.dump(tag(value), f, ensure_ascii=True)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
