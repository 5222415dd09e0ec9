#!/usr/bin/env python3
"""Writes the small seed corpus for the plist fuzz targets into corpus/."""
import datetime
import os
import plistlib

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
os.makedirs(here, exist_ok=True)

all_types = {
    "t": True, "f": False, "i": 42, "neg": -7, "big": 2**64 - 1, "r": 1.5,
    "s": "h\u00e9llo <&>", "u": "\u65e5\u672c", "d": b"\x00\x01\xff",
    "date": datetime.datetime(2020, 5, 17, 12, 30, 5),
    "a": [1, "x", [], {}], "e": {},
}
settings = {
    "enabledThemes": ["A.theme", "B.theme"], "disabledThemes": [],
    "morvaneEnabled": True, "darkModeEnabled": False,
    "A.theme": {"com.vendor.app%d" % i: (3 if i % 2 else 0) for i in range(6)},
}
seeds = {
    "xml_all": plistlib.dumps(all_types, fmt=plistlib.FMT_XML),
    "bin_all": plistlib.dumps(all_types, fmt=plistlib.FMT_BINARY),
    "xml_settings": plistlib.dumps(settings, fmt=plistlib.FMT_XML),
    "bin_settings": plistlib.dumps(settings, fmt=plistlib.FMT_BINARY),
    "bin_string_root": plistlib.dumps("root", fmt=plistlib.FMT_BINARY),
    "xml_entities": b'<?xml version="1.0"?><plist version="1.0"><array>'
                    b'<string>&lt;&#x41;&#66;<![CDATA[<raw>]]></string><!-- c -->'
                    b'<integer>0x1F</integer><real>-infinity</real><real>nan</real>'
                    b'<data>AA\n BB\tCC</data><date>2001-01-01T00:00:00Z</date></array></plist>',
    "xml_deep": b'<plist version="1.0">' + b"<array>" * 40 + b"</array>" * 40 + b"</plist>",
    "bin_deep": plistlib.dumps(eval("[" * 40 + "]" * 40), fmt=plistlib.FMT_BINARY),
    "bin_shared": plistlib.dumps([x := [1, 2], x, x], fmt=plistlib.FMT_BINARY),
}
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
