"""python3 -m zq_data convert --from json --to xml FILE: a document from one format to another."""

import argparse
import sys

from . import Data, dumps, load, loads, shape
from ._constants import FORMAT_NAMES, Format
from .errors import ZqDataError


def _read(path):
    if path == "-":
        return sys.stdin.buffer.read()
    with open(path, "rb") as f:
        return f.read()


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m zq_data", description=__doc__)
    parser.add_argument("--module", help="the component module (default: $ZQ_DATA_MODULE, "
                        "then the installed one)")
    commands = parser.add_subparsers(dest="command", required=True)
    convert = commands.add_parser("convert", help="decode a document and encode it again")
    formats = sorted(FORMAT_NAMES)
    readable = [f for f in formats if FORMAT_NAMES[f] != Format.LOG]  # log is write-only
    flag_bits = lambda s: int(s, 0)  # noqa: E731
    convert.add_argument("--from", dest="source", required=True, choices=readable)
    convert.add_argument("--to", dest="target", required=True, choices=formats)
    convert.add_argument("--flags", type=flag_bits, default=0,
                         help="codec flag bits for the output, e.g. 0x1000")
    convert.add_argument("--in-flags", type=flag_bits, default=0,
                         help="codec flag bits for reading, e.g. 0x10000000 (an HTTP head)")
    convert.add_argument("--template", metavar="FILE",
                         help="for --from bin: a document of the record's shape")
    convert.add_argument("--shape", metavar="SHAPE",
                         help="for --from bin: the record's shape as the zqdata command writes "
                         "it, e.g. '{id:u32, name:str, tags:[u8]}', or @FILE")
    convert.add_argument("--template-format", default="json", choices=readable,
                         help="the template's format (default json)")
    convert.add_argument("-o", "--output", metavar="FILE", help="write here, not to stdout")
    convert.add_argument("file", metavar="FILE", help="the input document, - for stdin")
    args = parser.parse_args(argv)

    if FORMAT_NAMES[args.source] == Format.BIN and not (args.template or args.shape):
        parser.error("--from bin needs --template or --shape: binary documents carry no types")
    if args.template and args.shape:
        parser.error("--template and --shape both give the record's shape: give one")
    step = "loading the module"
    try:
        module = load(args.module) if args.module else load()
        template = None
        if args.shape:
            step = "reading the shape"
            text = args.shape
            if text.startswith("@"):
                with open(text[1:], encoding="utf-8") as f:
                    text = f.read()
            template = shape.template(text, module=module)
        elif args.template:
            step = "reading the template %s as %s" % (args.template, args.template_format)
            template = loads(_read(args.template), args.template_format, text=False,
                             module=module)
        step = "reading %s as %s" % (args.file, args.source)
        data = _read(args.file)
        if not data:
            raise ValueError("the input is empty")
        try:
            value = loads(data, args.source, args.in_flags, template=template, text=False,
                          module=module)
        finally:
            if isinstance(template, Data):
                template.release()
        step = "writing it as %s" % args.target
        out = dumps(value, args.target, args.flags, module=module)
        if args.output:
            step = "writing %s" % args.output
            with open(args.output, "wb") as f:
                f.write(out)
        else:
            sys.stdout.buffer.write(out)
            sys.stdout.buffer.flush()
    except (ZqDataError, OSError, ValueError, TypeError) as e:
        print("zq_data: %s: %s" % (step, e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
