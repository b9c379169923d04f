# Python's argparse as the reference for the runtime's argument parser.
# Reads one JSON case per line: {"def": parser, "words": [...], "columns": "80" or null}
# and prints one JSON answer per line: {"code": exit code or null, "out", "err",
# "ns": repr of the namespace dict or null}.
#
# Two places where the runtime deliberately lays things out differently are
# adjusted here so that the rest can be compared byte for byte:
# - a subcommand listed under its slot is measured with its own indentation
#   (4) when the help column is chosen, not with the section's (2);
# - an ambiguous abbreviation written with "=value" is reported by the part
#   before the "=";
# - a positional with nargs "*" is never required.
import argparse
import contextlib
import io
import json
import os
import re
import sys


class Formatter(argparse.HelpFormatter):
    def add_argument(self, action):
        if action.help is not argparse.SUPPRESS:
            length = len(self._format_action_invocation(action)) + self._current_indent
            for sub in getattr(action, '_get_subactions', list)():
                length = max(length, len(self._format_action_invocation(sub)) + self._current_indent + 2)
            self._action_max_length = max(self._action_max_length, length)
            self._add_item(self._format_action, [action])


class RawFormatter(Formatter, argparse.RawDescriptionHelpFormatter):
    pass


def pair(text):
    if ':' not in text:
        raise ValueError('no colon')
    a, b = text.split(':', 1)
    return [a, b]


def posint(text):
    n = int(text)
    if n <= 0:
        raise argparse.ArgumentTypeError('%s is not a positive number' % text)
    return n


TYPES = {'int': int, 'float': float, 'pair': pair, 'posint': posint}


def dest_of(a):
    if 'name' in a:
        return a['name']
    longs = [f for f in a['flags'] if f.startswith('--')]
    return (longs or a['flags'])[0].lstrip('-').replace('-', '_')


def fill(parser, d):
    groups = [(g, parser.add_mutually_exclusive_group(required=g['required'])) for g in d.get('groups', [])]
    for a in d['args']:
        target = parser
        for g, obj in groups:
            if dest_of(a) in g['dests']:
                target = obj
        flags = a.get('flags') or [a['name']]
        kw = {}
        action = a.get('action', 'store')
        if action != 'store':
            kw['action'] = action
        conv = TYPES.get(a.get('type', ''))
        if conv:
            kw['type'] = conv
        if 'nargs' in a:
            kw['nargs'] = int(a['nargs']) if a['nargs'].isdigit() else a['nargs']
        if 'metavar' in a:
            kw['metavar'] = a['metavar']
        if a.get('hidden'):
            kw['help'] = argparse.SUPPRESS
        elif 'help' in a:
            kw['help'] = a['help']
        if a.get('no_default'):
            kw['default'] = argparse.SUPPRESS
        elif 'default' in a:
            kw['default'] = a['default']
        elif 'name' in a and a.get('nargs') == '*':
            kw['default'] = None  # Python would make it required without a default
        if 'const' in a:
            kw['const'] = a['const']
        if 'choices' in a:
            cast = {'int': int, 'float': float}.get(a.get('type', ''), str)
            kw['choices'] = [cast(c) for c in a['choices']]
        if a.get('required'):
            kw['required'] = True
        if 'version' in a:
            kw['version'] = a['version']
        target.add_argument(*flags, **kw)
    sub = d.get('sub')
    if sub:
        kw = {'required': sub['required']}
        if sub.get('dest'):
            kw['dest'] = sub['dest']
        if sub.get('metavar'):
            kw['metavar'] = sub['metavar']
        if sub.get('help'):
            kw['help'] = sub['help']
        sp = parser.add_subparsers(**kw)
        for s in sub['parsers']:
            kw = {'formatter_class': Formatter}
            if s.get('help'):
                kw['help'] = s['help']
            if s['def'].get('description'):
                kw['description'] = s['def']['description']
            fill(sp.add_parser(s['name'], **kw), s['def'])


def build(d):
    parser = argparse.ArgumentParser(
        prog=d['prog'], description=d.get('description') or None, epilog=d.get('epilog') or None,
        formatter_class=RawFormatter if d.get('raw') else Formatter)
    fill(parser, d)
    return parser


AMBIGUOUS = re.compile(r'ambiguous option: ([^=\n]*)=.*? could match')


def main():
    for line in sys.stdin:
        case = json.loads(line)
        if case.get('columns') is None:
            os.environ.pop('COLUMNS', None)
        else:
            os.environ['COLUMNS'] = case['columns']
        out, err = io.StringIO(), io.StringIO()
        code, ns = None, None
        try:
            with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
                try:
                    ns = repr(vars(build(case['def']).parse_args(case['words'])))
                except SystemExit as e:
                    code = e.code if isinstance(e.code, int) else 0
        except Exception as e:  # a definition Python refuses: reported, not compared
            print(json.dumps({'refused': '%s: %s' % (type(e).__name__, e)}), flush=True)
            continue
        errtext = AMBIGUOUS.sub(r'ambiguous option: \1 could match', err.getvalue())
        print(json.dumps({'code': code, 'out': out.getvalue(), 'err': errtext, 'ns': ns}))


main()
