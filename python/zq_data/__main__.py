"""python3 -m zq_data convert --from json --to xml FILE: a document from one format to another."""

import argparse
import sys

from . import dumps, load, loads
from ._constants import FORMAT_NAMES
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
    convert.add_argument("--from", dest="source", required=True, choices=formats)
    convert.add_argument("--to", dest="target", required=True, choices=formats)
    convert.add_argument("--flags", type=lambda s: int(s, 0), default=0,
                         help="codec flag bits for the output, e.g. 0x1000")
    convert.add_argument("--template", metavar="FILE",
                         help="for --from bin: a document of the record's shape")
    convert.add_argument("--template-format", default="json", choices=formats,
                         help="the template's format (default json)")
    convert.add_argument("-o", "--output", metavar="FILE", help="write here, not to stdout")
    convert.add_argument("file", metavar="FILE", help="the input document, - for stdin")
    args = parser.parse_args(argv)

    try:
        module = load(args.module) if args.module else load()
        template = None
        if args.template:
            template = loads(_read(args.template), args.template_format, text=False,
                             module=module)
        elif FORMAT_NAMES[args.source] == 0:
            parser.error("--from bin needs --template: binary documents carry no types")
        value = loads(_read(args.file), args.source, template=template, text=False,
                      module=module)
        out = dumps(value, args.target, args.flags, module=module)
    except ZqDataError as e:
        print("zq_data: %s" % e, file=sys.stderr)
        return 1
    except (OSError, ValueError, TypeError) as e:
        print("zq_data: %s" % e, file=sys.stderr)
        return 1
    if args.output:
        with open(args.output, "wb") as f:
            f.write(out)
    else:
        sys.stdout.buffer.write(out)
        sys.stdout.buffer.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
