#!/usr/bin/python3
"""Prints the document data of a PDF as qpdf --json reads it, one fact a line.

Used by the tests of files assembled from several inputs as a reader
independent of the library. Lines, in this order:

  outline LEVEL PAGE TITLE     each outline item, depth first (PAGE 0: none)
  label TEXT                   each page's label as a viewer shows it
  field NAME PAGES             each field by fully qualified name, the pages
                               (1-based, comma separated) of its widgets
  dest NAME PAGE               each named destination (/Dests and the
                               /Names /Dests tree) and the page it shows
  fieldfont NAME FONT          each field's font: the /BaseFont of the /DR font
                               its /DA (its own, inherited, else the form's)
                               names, "none" when that resolves to nothing
  link FROM TO                 each link to a page of the file
  attachment NAME              each name of the /Names /EmbeddedFiles tree
  info KEY VALUE               /Info entries
  problem TEXT                 what a reader would stumble on: two field
                               objects with one fully qualified name, a
                               widget whose /Parent chain does not reach
                               /AcroForm /Fields, a /Kids entry that is no
                               dictionary, a named destination, link or
                               outline item showing no page of the file

Usage: assembled_summary.py FILE.pdf
"""
import json
import subprocess
import sys


def roman(v, upper):
    vals = [(1000, "m"), (900, "cm"), (500, "d"), (400, "cd"), (100, "c"), (90, "xc"),
            (50, "l"), (40, "xl"), (10, "x"), (9, "ix"), (5, "v"), (4, "iv"), (1, "i")]
    out = ""
    for n, s in vals:
        while v >= n:
            out += s
            v -= n
    return out.upper() if upper else out


def number_text(v, style):
    if style == "/D":
        return str(v)
    if style in ("/R", "/r"):
        return roman(v, style == "/R")
    if style in ("/A", "/a"):
        letter = chr((ord("A") if style == "/A" else ord("a")) + (v - 1) % 26)
        return letter * ((v - 1) // 26 + 1)
    return ""


def text(s):
    """A qpdf JSON string value as text (u: and b: prefixes dropped)."""
    if isinstance(s, str) and s[:2] in ("u:", "b:"):
        return s[2:]
    return s


def main(path):
    raw = subprocess.run(["qpdf", "--json", path], check=True, capture_output=True).stdout
    doc = json.loads(raw)
    objects = doc["qpdf"][1]

    def obj(ref):
        """The value of a reference "N 0 R" (None when absent), else ref itself."""
        if isinstance(ref, str) and ref.endswith(" R"):
            o = objects.get("obj:" + ref)
            if o is None:
                return None
            return o.get("value", o.get("stream", {}).get("dict"))
        return ref

    trailer = objects["trailer"]["value"]
    root = obj(trailer["/Root"])
    pages = [p["object"] for p in doc["pages"]]
    page_no = {ref: k + 1 for k, ref in enumerate(pages)}
    problems = []
    lines = []

    # Named destinations: the /Dests dictionary, then the name tree.
    dests = {}
    names_of = {}

    def dest_page(d, depth=0):
        d = obj(d)
        if isinstance(d, dict):
            d = obj(d.get("/D"))
        if isinstance(d, list) and d:
            return page_no.get(d[0], 0)
        if isinstance(d, str) and depth < 4:
            key = text(d) if not d.startswith("/") else d[1:]
            if key in names_of:
                return names_of[key]
        return 0

    if "/Dests" in root:
        for k, v in obj(root["/Dests"]).items():
            dests[k[1:]] = v

    def tree(node, into, depth=0):
        node = obj(node)
        if depth > 20 or not isinstance(node, dict):
            return
        leaf = obj(node.get("/Names", []))
        for i in range(0, len(leaf) - 1, 2):
            into[text(leaf[i])] = leaf[i + 1]
        for kid in obj(node.get("/Kids", [])):
            tree(kid, into, depth + 1)

    names = obj(root.get("/Names", {})) or {}
    if "/Dests" in names:
        tree(names["/Dests"], dests)
    attachments = {}
    if "/EmbeddedFiles" in names:
        tree(names["/EmbeddedFiles"], attachments)
    for name, value in dests.items():
        names_of[name] = dest_page(value)
    for name in sorted(dests):
        lines.append("dest %s %d" % (name, names_of[name]))
        if names_of[name] == 0:
            problems.append("named destination %s shows no page" % name)

    # The outline, depth first.
    def target(item):
        if "/Dest" in item:
            return dest_page(item["/Dest"]), True
        a = obj(item.get("/A"))
        if isinstance(a, dict) and a.get("/S") == "/GoTo":
            return dest_page(a.get("/D")), True
        return 0, False

    outline = []

    def walk(ref, level, seen):
        while ref is not None and ref not in seen and level < 50:
            seen.add(ref)
            item = obj(ref)
            if not isinstance(item, dict):
                problems.append("outline item %s is missing" % ref)
                return
            page, goes = target(item)
            title = text(item.get("/Title", ""))
            outline.append("outline %d %d %s" % (level, page, title))
            if goes and page == 0:
                problems.append("outline item %s shows no page" % title)
            if "/First" in item:
                walk(item["/First"], level + 1, seen)
            ref = item.get("/Next")

    if "/Outlines" in root:
        walk(obj(root["/Outlines"]).get("/First"), 1, set())
    lines[0:0] = outline

    # Labels per page.
    labels = []
    ranges = sorted(((r["index"], r["label"]) for r in doc.get("pagelabels", [])), key=lambda r: r[0])
    for k in range(len(pages)):
        cur = None
        for first, lab in ranges:
            if first <= k:
                cur = (first, lab)
        if cur is None:
            labels.append(str(k + 1))
            continue
        first, lab = cur
        style = lab.get("/S", "")
        value = lab.get("/St", 1) + k - first
        labels.append(text(lab.get("/P", "")) + (number_text(value, style) if style else ""))
    lines[len(outline):len(outline)] = ["label " + t for t in labels]

    # Fields: their widgets' pages, their objects, their chains.
    form = obj(root.get("/AcroForm", {})) or {}
    top = set(obj(form.get("/Fields", [])) or [])
    by_name = {}
    for f in doc.get("acroform", {}).get("fields", []):
        e = by_name.setdefault(text(f["fullname"]), [set(), []])
        # The field is the nearest node with a partial name: a radio
        # button's widgets are kids without one.
        at, seen = f["object"], set()
        while isinstance(at, str) and at not in seen and "/T" not in (obj(at) or {}):
            seen.add(at)
            at = (obj(at) or {}).get("/Parent")
        e[0].add(at)
        e[1].append(f["pageposfrom1"])
    dr_fonts = obj((obj(form.get("/DR", {})) or {}).get("/Font", {})) or {}
    fonts_of = {}
    for f in doc.get("acroform", {}).get("fields", []):
        at, seen, da = f["annotation"]["object"], set(), None
        while isinstance(at, str) and at not in seen and da is None:
            seen.add(at)
            node = obj(at) or {}
            da = obj(node.get("/DA"))
            at = node.get("/Parent")
        if da is None:
            da = obj(form.get("/DA"))
        words = text(da).split() if isinstance(da, str) else []
        font = "none"
        if "Tf" in words and words.index("Tf") >= 2 and words[words.index("Tf") - 2].startswith("/"):
            resource = obj(dr_fonts.get(words[words.index("Tf") - 2]))
            if isinstance(resource, dict):
                font = resource.get("/BaseFont", "none")[1:]
        fonts_of.setdefault(text(f["fullname"]), set()).add(font)
    for name in sorted(by_name):
        objs, where = by_name[name]
        lines.append("field %s %s" % (name, ",".join(str(p) for p in sorted(where))))
        lines.append("fieldfont %s %s" % (name, ",".join(sorted(fonts_of[name]))))
        if len(objs) > 1:
            problems.append("field %s is %d objects" % (name, len(objs)))
    for ref in pages:
        for a in obj(obj(ref).get("/Annots", [])) or []:
            annot = obj(a)
            if not isinstance(annot, dict):
                continue
            if annot.get("/Subtype") == "/Widget":
                at, seen = a, set()
                while isinstance(at, str) and at not in top and at not in seen:
                    seen.add(at)
                    at = (obj(at) or {}).get("/Parent")
                if at not in top:
                    problems.append("widget %s does not reach /Fields" % a)
            if annot.get("/Subtype") == "/Link":
                page, goes = target(annot)
                if goes:
                    lines.append("link %d %d" % (page_no[ref], page))
                    if page == 0:
                        problems.append("link on page %d shows no page" % page_no[ref])
    stack, seen = list(top), set()
    while stack:
        ref = stack.pop()
        if ref in seen:
            continue
        seen.add(ref)
        node = obj(ref)
        if not isinstance(node, dict):
            problems.append("field %s is no dictionary" % ref)
            continue
        for kid in obj(node.get("/Kids", [])) or []:
            if not isinstance(obj(kid), dict):
                problems.append("kid %s of %s is no dictionary" % (kid, ref))
            else:
                stack.append(kid)

    lines += ["attachment " + name for name in sorted(attachments)]
    info = obj(trailer.get("/Info", {})) or {}
    for k in sorted(info):
        lines.append("info %s %s" % (k[1:], text(obj(info[k]))))
    lines += ["problem " + p for p in problems]
    sys.stdout.write("".join(line + "\n" for line in lines))


if __name__ == "__main__":
    main(sys.argv[1])
