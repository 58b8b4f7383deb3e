#!/usr/bin/env python3
"""Writes the parse events of XML files as Python's xml.parsers.expat reports
them, in the line format that tests/xmldocs.test writes for the ekvar parser
command, so that the two streams can be compared byte for byte.

Usage: xml_events.py OUTDIR FILE...   (the stream of the n-th FILE goes to
OUTDIR/n.events, counting from 0)

One event per line, fields separated by tabs; backslash, tab, line feed and
carriage return in the data are written as \\\\, \\t, \\n and \\r.  Adjacent
character data are joined (expat may split text anywhere).  A failed parse
ends the stream with: error, expat's message, line, column.
"""
import os
import sys
import xml.parsers.expat as expat


def escape(text):
    if text is None:
        return ""
    return (text.replace("\\", "\\\\").replace("\t", "\\t")
            .replace("\n", "\\n").replace("\r", "\\r"))


def events_of(path):
    lines = []
    text = []

    def flush():
        if text:
            lines.append("text\t" + escape("".join(text)))
            text.clear()

    def emit(*fields):
        flush()
        lines.append("\t".join(escape(f) for f in fields))

    parser = expat.ParserCreate()
    parser.ordered_attributes = True
    parser.StartElementHandler = lambda name, atts: emit("start", name, *atts)
    parser.EndElementHandler = lambda name: emit("end", name)
    parser.CharacterDataHandler = text.append
    parser.ProcessingInstructionHandler = lambda target, data: emit("pi", target, data)
    parser.NotationDeclHandler = lambda *args: emit("notation", *args)
    parser.UnparsedEntityDeclHandler = lambda *args: emit("unparsed", *args)

    def external(context, base, system_id, public_id):
        emit("external", context, base, system_id, public_id)
        return 0  # not read, as the parser command does
    parser.ExternalEntityRefHandler = external

    with open(path, "rb") as f:
        data = f.read()
    try:
        parser.Parse(data, True)
        flush()
    except expat.ExpatError as e:
        flush()
        lines.append("\t".join(["error", expat.ErrorString(e.code), str(e.lineno), str(e.offset)]))
    return "".join(line + "\n" for line in lines)


def main():
    outdir, files = sys.argv[1], sys.argv[2:]
    for n, path in enumerate(files):
        with open(os.path.join(outdir, "%d.events" % n), "w", encoding="utf-8", newline="\n") as out:
            out.write(events_of(path))


if __name__ == "__main__":
    main()
