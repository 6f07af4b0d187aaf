"""One JSON document written compact, spaced or indented, and faults made in its text."""
import json

LAYOUTS = {"compact": {"separators": (",", ":")}, "spaced": {}, "indented": {"indent": 2}}


def laid_out(text, layout):
    """The document of `text` written in `layout`."""
    return json.dumps(json.loads(text), **LAYOUTS[layout])


def replace_last(text, old, new):
    at = text.rindex(old)
    return text[:at] + new + text[at + len(old):]
