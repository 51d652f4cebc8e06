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

With --expect, compares the summary with the expected one instead of
printing it: every key of the expectation must be equal (for dictionaries
"info" and "struct", every key given); prints each difference and exits 1
when there is one.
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


if __name__ == "__main__":
    result = main(sys.argv[1])
    if len(sys.argv) > 3 and sys.argv[2] == "--expect":
        with open(sys.argv[3], encoding="utf-8") as f:
            problems = compare(result, json.load(f))
        for p in problems:
            print(p)
        sys.exit(1 if problems else 0)
    print(json.dumps(result, sort_keys=True, ensure_ascii=False))
