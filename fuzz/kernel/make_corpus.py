#!/usr/bin/env python3
"""Writes the kernel fuzzer's seeds: one file per exchange a task makes."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
SERVICE, OWN, SELF, BOOT = 0xAAAA0001, 0xAAAA0002, 0xAAAA0003, 0xAAAA0004
# The op numbers, in the order of Wire.h's table of calls.
MSG, ALLOC, DEALLOC, MODREFS, GETREFS, INSERT, TYPE, MEMBER, EXTRACT, MOVE = range(2, 12)
REGISTER, LOOKUP, CHECKIN, UNLOCK, STATS, SPAWN, TASKS = range(12, 19)
DESTROY, ALLOCNAME, NOTIFY, GETATTR, SETATTR, EXTRACTRIGHT, CONSTRUCT, CANCEL = range(19, 27)


def record(op, payload, kind=0):
    return bytes([op]) + struct.pack("<H", len(payload)) + payload + bytes([kind])


def call(option, send_size, rcv_size=0, rcv_name=0, timeout=0, bulk=0):
    return struct.pack("<iIIIQII", option, send_size, rcv_size, rcv_name, timeout, bulk, 0)


def header(bits, size, remote, local=0, msg_id=0):
    return struct.pack("<IIIIIi", bits, size, remote, local, 0, msg_id)


def port(name, right=1, delta=0, other=0):
    return struct.pack("<IIiI", name, right, delta, other)


def name_call(boot, port_name, text):
    return struct.pack("<II", boot, port_name) + text.encode().ljust(128, b"\0")


seeds = {
    "allocate": record(ALLOC, port(0, 1)) + record(ALLOC, port(0, 3)) + record(MEMBER, port(OWN, 0, 0, 0)),
    "plain": record(MSG, call(0x11, 24) + header(0x13, 24, SERVICE, 0, 7), 0x80),
    "request": record(MSG, call(0x103, 28, 4208, OWN) + header(0x1513, 28, SERVICE, OWN, 0x1111) + b"\0" * 4, 0x80),
    "small_region": record(MSG, call(0x11, 44) + header(0x80000013, 44, SERVICE) + struct.pack("<I", 1)
                           + struct.pack("<QBBBBI", 0, 0, 1, 0, 1, 16) + b"x" * 16, 0x80),
    # The region's address on the wire, 1: the frame's memory file.
    "file_region": record(MSG, call(0x11, 44) + header(0x80000013, 44, SERVICE) + struct.pack("<I", 1)
                          + struct.pack("<QBBBBI", 1, 0, 1, 0, 1, 4096), 0x91),
    "ool_ports": record(MSG, call(0x11, 44) + header(0x80000013, 44, SERVICE) + struct.pack("<I", 1)
                        + struct.pack("<QBBBBI", 0, 0, 1, 19, 2, 2) + struct.pack("<II", SERVICE, 0xFFFFFFFF), 0x80),
    "dead_reply": record(MSG, call(0x11, 24) + header(0x1113, 24, SERVICE, 0xFFFFFFFF), 0x80),
    "notifications": record(NOTIFY, struct.pack("<IiIII", OWN, 0o110, 0, OWN, 21))
                     + record(NOTIFY, struct.pack("<IiIII", OWN, 0o106, 0, OWN, 21))
                     + record(NOTIFY, struct.pack("<IiIII", OWN, 0o105, 0, SERVICE, 21))
                     + record(MODREFS, port(OWN, 1, -1)),
    # A receive that waits (the task's fourth frame), then taken back, one-way.
    "cancel": record(MSG, call(0x2, 0, 4208, OWN, 2**64 - 1)) + record(CANCEL, struct.pack("<I", 4), 0x40),
    "attributes": record(GETATTR, struct.pack("<IiI", OWN, 2, 10) + b"\0" * 40)
                  + record(SETATTR, struct.pack("<IiI", OWN, 1, 1) + struct.pack("<I", 1) + b"\0" * 36)
                  + record(CONSTRUCT, struct.pack("<IIQ", 0x12, 3, 0)) + record(ALLOCNAME, port(0x5100B, 1))
                  + record(EXTRACTRIGHT, port(OWN, 21)) + record(DESTROY, port(OWN)),
    "move_receive": record(MSG, call(0x11, 40) + header(0x80000013, 40, SERVICE) + struct.pack("<I", 1)
                           + struct.pack("<IIHBB", OWN, 0, 0, 16, 0), 0x80),
    "refs": record(INSERT, port(OWN, 20, 0, OWN)) + record(MODREFS, port(OWN, 0, 3)) + record(GETREFS, port(OWN, 0))
            + record(DEALLOC, port(OWN)) + record(MODREFS, port(OWN, 1, -1)) + record(TYPE, port(OWN)),
    "names": record(REGISTER, name_call(BOOT, OWN, "fuzz.other")) + record(LOOKUP, name_call(BOOT, 1, "fuzz.victim"))
             + record(UNLOCK, name_call(BOOT, 0, "fuzz.other")) + record(CHECKIN, name_call(BOOT, 0, "fuzz.third")),
}

os.makedirs(os.path.join(HERE, "corpus"), exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(HERE, "corpus", name), "wb") as f:
        f.write(data)
