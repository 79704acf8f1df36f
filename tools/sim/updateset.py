#!/usr/bin/python3
"""Builds what the update server serves, with the real openssl program.

  updateset.py build --key-file KEYFILE --out DIR [--contents TEXT]... NAME=PATH[:VERSION]...
      Writes every PATH encrypted as DIR/NAME (SEED-128-CBC, PKCS#7 padding, the key also as IV,
      `openssl enc -seed-cbc` with the legacy provider) and DIR/version.ini: [COUNT] FILE_COUNT and
      CONTENTS_COUNT, one [FILEi] per file (NAME, VERSION, HASH1 of the served file, HASH2 of the
      plain file: `openssl dgst -sha1`, upper-case), one [CONTENTSi] VALUE per --contents (CP949).
      KEYFILE holds the key as 32 hexadecimal digits (kept off the command line of this script).
  updateset.py bump IN OUT FROM TO
      Copies the program file IN to OUT with its version-block ProductVersion FROM rewritten in
      place as TO (same length), so OUT is the same program carrying a newer version.
"""

import os
import re
import shutil
import subprocess
import sys

OPENSSL = "openssl"


def sha1_upper(path):
    out = subprocess.run([OPENSSL, "dgst", "-sha1", "-r", path], check=True, capture_output=True, text=True)
    return out.stdout.split()[0].upper()


def encrypt(key_hex, source, target):
    subprocess.run([OPENSSL, "enc", "-seed-cbc", "-e", "-K", key_hex, "-iv", key_hex, "-provider", "legacy",
                    "-provider", "default", "-in", source, "-out", target], check=True)


def build(argv):
    key_file = None
    out_dir = None
    contents = []
    files = []
    i = 0
    while i < len(argv):
        arg = argv[i]
        if arg in ("--key-file", "--out", "--contents") and i + 1 < len(argv):
            value = argv[i + 1]
            if arg == "--key-file":
                key_file = value
            elif arg == "--out":
                out_dir = value
            else:
                contents.append(value)
            i += 2
            continue
        name, sep, rest = arg.partition("=")
        if not sep or not name:
            raise SystemExit("updateset: bad file argument %r" % arg)
        path, _, version = rest.partition(":")
        files.append((name, path, version))
        i += 1
    if not key_file or not out_dir:
        raise SystemExit("updateset: --key-file and --out are needed")
    with open(key_file, "r", encoding="ascii") as f:
        key_hex = f.read().strip()
    if not re.fullmatch(r"[0-9A-Fa-f]{32}", key_hex):
        raise SystemExit("updateset: the key file holds no 32 hexadecimal digits")

    os.makedirs(out_dir, exist_ok=True)
    lines = ["[COUNT]", "FILE_COUNT=%d" % len(files), "CONTENTS_COUNT=%d" % len(contents), ""]
    for n, (name, path, version) in enumerate(files, 1):
        served = os.path.join(out_dir, name)
        encrypt(key_hex, path, served)
        lines += ["[FILE%d]" % n, "NAME=%s" % name, "VERSION=%s" % version, "HASH1=%s" % sha1_upper(served),
                  "HASH2=%s" % sha1_upper(path), ""]
    for n, text in enumerate(contents, 1):
        lines += ["[CONTENTS%d]" % n, "VALUE=%s" % text, ""]
    with open(os.path.join(out_dir, "version.ini"), "wb") as f:
        f.write("\r\n".join(lines).encode("cp949"))


def bump(argv):
    if len(argv) != 4:
        raise SystemExit("updateset: bump IN OUT FROM TO")
    source, target, old, new = argv
    if len(old) != len(new):
        raise SystemExit("updateset: FROM and TO must have the same length")
    with open(source, "rb") as f:
        data = f.read()
    pattern = b"ProductVersion\0" + old.encode("ascii") + b"\0"
    if data.count(pattern) != 1:
        raise SystemExit("updateset: %s holds no single version block with %s" % (source, old))
    data = data.replace(pattern, b"ProductVersion\0" + new.encode("ascii") + b"\0")
    with open(target, "wb") as f:
        f.write(data)
    shutil.copymode(source, target)


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in ("build", "bump"):
        raise SystemExit(__doc__)
    (build if sys.argv[1] == "build" else bump)(sys.argv[2:])
    return 0


if __name__ == "__main__":
    sys.exit(main())
