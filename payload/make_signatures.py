#!/usr/bin/python3
"""Writes the provider signature blobs as a C++ initialiser fragment.

Each of the five 136-byte blobs comes from the supplied payload folder
("signature1.bin" ... "signature5.bin") when present, otherwise from the
stand-ins in payload/blobs/. A blob of another size stops the build.
"""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SIZE = 136


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--supplied", default="")
    args = parser.parse_args()
    lines = []
    for number in range(1, 6):
        name = "signature%d.bin" % number
        path = os.path.join(args.supplied, name) if args.supplied else ""
        if not path or not os.path.isfile(path):
            path = os.path.join(HERE, "blobs", name)
        data = open(path, "rb").read()
        if len(data) != SIZE:
            sys.exit("payload: %s is %d bytes, expected %d" % (path, len(data), SIZE))
        body = ", ".join("0x%02X" % b for b in data)
        lines.append("    {%s},  // %s" % (body, name))
    text = "\n".join(lines) + "\n"
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    if not os.path.exists(args.out) or open(args.out).read() != text:
        with open(args.out, "w") as out:
            out.write(text)


if __name__ == "__main__":
    main()
