#!/usr/bin/python3
"""Prints a JSON summary of a PDF's document-level data, read with pikepdf.

Used by the tests as a reader independent of the library: the outline
(level, title, 1-based page of its destination or 0), page labels as shown,
named destinations with their pages, internal links per page, URI links,
form fields (fully qualified name, value, pages of their widgets),
attachments, the structure tree (paragraph elements, the /Link element,
elements whose /Pg is not a page of the file, parent tree keys of the pages
that do not resolve) and the catalog entries carried.

Usage: docdata_summary.py FILE.pdf [--expect EXPECTED.json]
       docdata_summary.py FILE.pdf --restrict INPUT.pdf PAGES
       docdata_summary.py --batch LIST

With --expect, compares the summary with the expected one instead of
printing it: every key of the expectation must be equal (for dictionaries
"info" and "struct", every key given); prints each difference and exits 1
when there is one.

With --restrict, the expectation is the summary of INPUT.pdf restricted to
PAGES (1-based input pages in output order, comma separated, no repeats):
labels, outline (items showing a written page and their ancestors, the
others as headings), named destinations, links, info and attachments.

With --batch, each line of LIST is the arguments of one such check,
separated by tabs; differences are printed under the file's name, and the
exit status is 1 when any check found one.
"""
import json
import sys

import pikepdf
from pikepdf import Array, Dictionary, Name, String


def roman(v, upper):
    vals = [(1000, "m"), (900, "cm"), (500, "d"), (400, "cd"), (100, "c"), (90, "xc"),
            (50, "l"), (40, "xl"), (10, "x"), (9, "ix"), (5, "v"), (4, "iv"), (1, "i")]
    out = ""
    for n, s in vals:
        while v >= n:
            out += s
            v -= n
    return out.upper() if upper else out


def letters(v, upper):
    c = chr(ord("a") + (v - 1) % 26) * ((v - 1) // 26 + 1)
    return c.upper() if upper else c


def tree_items(node, key, seen=None, depth=0):
    """(key, value) pairs of a name tree (key "/Names") or number tree ("/Nums")."""
    seen = seen if seen is not None else set()
    if depth > 32 or node is None:
        return []
    if node.is_indirect:
        if node.objgen in seen:
            return []
        seen.add(node.objgen)
    out = []
    if key in node:
        arr = node[key]
        for i in range(0, len(arr) - 1, 2):
            out.append((arr[i], arr[i + 1]))
    if "/Kids" in node:
        for kid in node.Kids:
            out.extend(tree_items(kid, key, seen, depth + 1))
    return out


def tree_problems(root, key):
    """Faults of a name or number tree: keys out of order, a node's keys
    outside its /Limits, a kid without /Limits. Empty when sound."""
    problems = []

    def as_key(k):
        return int(k) if key == "/Nums" else bytes(k)

    def walk(node, depth):
        """Returns (low, high) of the keys under node, or None when empty."""
        if depth > 32:
            problems.append("too deep")
            return None
        keys = []
        if key in node:
            arr = node[key]
            keys = [as_key(arr[i]) for i in range(0, len(arr) - 1, 2)]
            if keys != sorted(keys):
                problems.append("keys out of order")
        spans = []
        for kid in node.get("/Kids", []):
            if "/Limits" not in kid:
                problems.append("kid without /Limits")
            span = walk(kid, depth + 1)
            if span is not None and "/Limits" in kid:
                lim = (as_key(kid.Limits[0]), as_key(kid.Limits[1]))
                if lim != span:
                    problems.append("limits %r for keys %r" % (lim, span))
            if span is not None:
                spans.append(span)
        for a, b in zip(spans, spans[1:]):
            if a[1] >= b[0]:
                problems.append("kids overlap or out of order")
        lows = keys[:1] + [sp[0] for sp in spans]
        highs = keys[-1:] + [sp[1] for sp in spans]
        return (min(lows), max(highs)) if lows else None

    walk(root, 0)
    return problems


def text(s):
    return str(s)


def main(path):
    pdf = pikepdf.open(path)
    root = pdf.Root
    page_index = {p.obj.objgen: i + 1 for i, p in enumerate(pdf.pages)}
    summary = {"pages": len(pdf.pages)}

    info = pdf.trailer.get("/Info")
    summary["info"] = {k[1:]: text(v) for k, v in info.items()} if info is not None else {}
    summary["catalog"] = sorted(k[1:] for k in root.keys())
    summary["page_mode"] = str(root.get("/PageMode", ""))[1:]
    summary["lang"] = text(root.get("/Lang", ""))
    summary["xmp"] = "/Metadata" in root and b"Rich" in root.Metadata.read_bytes()

    # Page labels, evaluated as a viewer shows them.
    labels = []
    if "/PageLabels" in root:
        ranges = sorted((int(k), v) for k, v in tree_items(root.PageLabels, "/Nums"))
        for i in range(len(pdf.pages)):
            cur = None
            for start, d in ranges:
                if start <= i:
                    cur = (start, d)
            if cur is None:
                labels.append(str(i + 1))
                continue
            start, d = cur
            v = int(d.get("/St", 1)) + i - start
            style = str(d.get("/S", ""))
            num = {"/D": str(v), "/r": roman(v, False), "/R": roman(v, True),
                   "/a": letters(v, False), "/A": letters(v, True)}.get(style, "")
            labels.append(text(d.get("/P", "")) + num)
    summary["labels"] = labels

    # Named destinations.
    dict_dests = {}
    if "/Dests" in root:
        for k, v in root.Dests.items():
            dict_dests[k[1:]] = v
    tree_dests = {}
    if "/Names" in root and "/Dests" in root.Names:
        for k, v in tree_items(root.Names.Dests, "/Names"):
            tree_dests[bytes(k).decode("latin-1")] = v

    def dest_page(d, depth=0):
        if depth > 4 or d is None:
            return 0
        if isinstance(d, Array):
            if len(d) and isinstance(d[0], Dictionary) and d[0].objgen in page_index:
                return page_index[d[0].objgen]
            return 0
        if isinstance(d, Dictionary):
            return dest_page(d.get("/D"), depth + 1)
        if isinstance(d, Name):
            return dest_page(dict_dests.get(str(d)[1:], tree_dests.get(str(d)[1:])), depth + 1)
        if isinstance(d, String):
            k = bytes(d).decode("latin-1")
            return dest_page(tree_dests.get(k, dict_dests.get(k)), depth + 1)
        return 0

    def target(obj):
        """(has an in-document destination, its page)."""
        if "/Dest" in obj:
            return True, dest_page(obj.Dest)
        a = obj.get("/A")
        if a is not None and a.get("/S") == Name.GoTo:
            return True, dest_page(a.get("/D"))
        return False, 0

    dests = {}
    for k, v in list(dict_dests.items()) + list(tree_dests.items()):
        dests[k] = dest_page(v)
    summary["dests"] = dests
    summary["tree_problems"] = []
    if "/Names" in root and "/Dests" in root.Names:
        summary["tree_problems"] += tree_problems(root.Names.Dests, "/Names")
    if "/PageLabels" in root:
        summary["tree_problems"] += tree_problems(root.PageLabels, "/Nums")
    if "/StructTreeRoot" in root and "/ParentTree" in root.StructTreeRoot:
        summary["tree_problems"] += tree_problems(root.StructTreeRoot.ParentTree, "/Nums")

    # Outline.
    outline = []
    if "/Outlines" in root:
        seen = set()

        def walk(item, level):
            while item is not None and item.objgen not in seen and level <= 64:
                seen.add(item.objgen)
                has, page = target(item)
                outline.append([level, text(item.get("/Title", "")), page if has else 0])
                if "/First" in item:
                    walk(item.First, level + 1)
                item = item.get("/Next")

        walk(root.Outlines.get("/First"), 1)
    summary["outline"] = outline

    # Links.
    links, uri_links, broken_links = [], 0, 0
    for i, p in enumerate(pdf.pages):
        for a in p.obj.get("/Annots", []):
            if a.get("/Subtype") != Name.Link:
                continue
            has, page = target(a)
            if has and page:
                links.append([i + 1, page])
            elif has:
                broken_links += 1
            elif a.get("/A") is not None and a.A.get("/S") == Name.URI:
                uri_links += 1
    summary["links"] = sorted(links)
    summary["uri_links"] = uri_links
    summary["broken_links"] = broken_links

    # Form fields: terminal fields with their widgets' pages.
    fields = {}
    widget_pages = {}
    for i, p in enumerate(pdf.pages):
        for a in p.obj.get("/Annots", []):
            if a.get("/Subtype") == Name.Widget:
                widget_pages.setdefault(a.objgen, []).append(i + 1)
    if "/AcroForm" in root:
        seen = set()

        def field(f, prefix, depth):
            if depth > 64 or f.objgen in seen:
                return
            seen.add(f.objgen)
            name = prefix + ("." if prefix and "/T" in f else "") + (text(f.T) if "/T" in f else "")
            kids = f.get("/Kids", [])
            named_kids = [k for k in kids if "/T" in k]
            if named_kids:
                for k in kids:
                    field(k, name, depth + 1)
                return
            pages = list(widget_pages.get(f.objgen, []))
            for k in kids:
                pages += widget_pages.get(k.objgen, [])
            v = f.get("/V")
            if v is None:
                value = ""
            elif isinstance(v, Name):
                value = str(v)[1:]
            else:
                value = text(v)
            fields[name] = [value, sorted(pages)]

        for f in root.AcroForm.get("/Fields", []):
            field(f, "", 0)
    summary["fields"] = fields

    # Attachments.
    atts = []
    if "/Names" in root and "/EmbeddedFiles" in root.Names:
        for k, v in tree_items(root.Names.EmbeddedFiles, "/Names"):
            atts.append(text(k) + ":" + bytes(v.EF.F.read_bytes()).decode("latin-1"))
    summary["attachments"] = atts

    # Structure tree.
    st = {"paragraphs": 0, "links": 0, "bad_pg": 0, "unresolved_keys": 0, "present": "/StructTreeRoot" in root}
    if st["present"]:
        seen = set()

        def elem(e, depth):
            if depth > 64 or not isinstance(e, Dictionary):
                return
            if e.is_indirect:
                if e.objgen in seen:
                    return
                seen.add(e.objgen)
            if "/S" not in e:
                return
            if e.S == Name.P:
                st["paragraphs"] += 1
            if e.S == Name.Link:
                st["links"] += 1
            if "/Pg" in e and e.Pg.objgen not in page_index:
                st["bad_pg"] += 1
            k = e.get("/K")
            for kid in (k if isinstance(k, Array) else [k] if k is not None else []):
                elem(kid, depth + 1)

        k = root.StructTreeRoot.get("/K")
        for kid in (k if isinstance(k, Array) else [k] if k is not None else []):
            elem(kid, 0)
        keys = {}
        if "/ParentTree" in root.StructTreeRoot:
            keys = {int(k): v for k, v in tree_items(root.StructTreeRoot.ParentTree, "/Nums")}
        for p in pdf.pages:
            sp = p.obj.get("/StructParents")
            if sp is not None and int(sp) not in keys:
                st["unresolved_keys"] += 1
    else:
        st["pages_with_struct_parents"] = sum(1 for p in pdf.pages if "/StructParents" in p.obj)
    summary["struct"] = st
    return summary


def restrict(summary, pages):
    out_of = {}
    for i, p in enumerate(pages):
        out_of.setdefault(p, i + 1)
    exp = {"labels": [summary["labels"][p - 1] for p in pages] if summary["labels"] else [],
           "info": summary["info"], "attachments": summary["attachments"]}
    items = summary["outline"]
    keep = [False] * len(items)
    for k, (level, _, page) in enumerate(items):
        if page in out_of:
            keep[k] = True
            lv = level
            for j in range(k - 1, -1, -1):
                if lv <= 1:
                    break
                if items[j][0] < lv:
                    keep[j] = True
                    lv = items[j][0]
    exp["outline"] = [[lv, t, out_of.get(p, 0)] for (lv, t, p), k in zip(items, keep) if k]
    exp["dests"] = {n: out_of[p] for n, p in summary["dests"].items() if p in out_of}
    exp["links"] = sorted([out_of[f], out_of[t]] for f, t in summary["links"] if f in out_of and t in out_of)
    return exp


def compare(summary, expected):
    bad = []
    for key, want in expected.items():
        got = summary.get(key)
        if key in ("info", "struct") and isinstance(got, dict):
            got = {k: got.get(k) for k in want}
        if got != want:
            bad.append("%s:\n  expected %s\n  got      %s" % (key, json.dumps(want, ensure_ascii=False),
                                                          json.dumps(got, ensure_ascii=False)))
    return bad


def check(args):
    """Differences for one command line (FILE --expect E or FILE --restrict IN PAGES)."""
    result = main(args[0])
    if len(args) > 3 and args[1] == "--restrict":
        return compare(result, restrict(main(args[2]), [int(x) for x in args[3].split(",")]))
    with open(args[2], encoding="utf-8") as f:
        return compare(result, json.load(f))


if __name__ == "__main__" and len(sys.argv) > 2 and sys.argv[1] == "--batch":
    failed = False
    with open(sys.argv[2], encoding="utf-8") as f:
        for line in f:
            args = line.rstrip("\n").split("\t")
            if not args[0]:
                continue
            try:
                problems = check(args)
            except Exception as e:  # a file that cannot be read is a failure of its check
                problems = ["error: %r" % (e,)]
            if problems:
                failed = True
                print("== %s" % " ".join(args))
                for p in problems:
                    print(p)
    sys.exit(1 if failed else 0)
elif __name__ == "__main__":
    result = main(sys.argv[1])
    if len(sys.argv) > 4 and sys.argv[2] == "--restrict":
        problems = compare(result, restrict(main(sys.argv[3]), [int(x) for x in sys.argv[4].split(",")]))
        for p in problems:
            print(p)
        sys.exit(1 if problems else 0)
    if len(sys.argv) > 3 and sys.argv[2] == "--expect":
        with open(sys.argv[3], encoding="utf-8") as f:
            problems = compare(result, json.load(f))
        for p in problems:
            print(p)
        sys.exit(1 if problems else 0)
    print(json.dumps(result, sort_keys=True, ensure_ascii=False))
