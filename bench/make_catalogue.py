#!/usr/bin/env python3
"""Makes a large fictional catalogue for the harvest benchmark.

The catalogue is a folder of files named by the path and query of their addresses
(catalog/c1.html, catalog/c1.html?page_=1, descr/1001.html, jpg/1001.jpg), in Windows-1251
with CR LF line ends and the markers the listing reader and the product page reader cut at.
Beside the site folder it writes categories.txt (the category addresses, one a line) and
addresses.txt (every address a harvest of those categories fetches, in the order it fetches
them).

    make_catalogue.py OUT [--categories 4] [--products 150] [--seed 1]
"""

import argparse
import os
import random

SITE_ROOT = "http://www.zevaro.com/"

# Listing page markers.
CATEGORY_CELL = b"class=ac>"
ROW_SEPARATOR = b"<TR valign=top>"
ROW_START = b"<TD width=90 class=lline>"
PAGE_PARAMETER = b"?page_="

# Product page markers, Windows-1251.
MAKER_HEADING = b"<B class=gr>\xcf\xf0\xee\xe8\xe7\xe2\xee\xe4\xe8\xf2\xe5\xeb\xe8</B>"
# "<B class=gr>Производители</B>"
NO_MAKER = b"\xc3\xe4\xe5 \xea\xf3\xef\xe8\xf2\xfc?"  # "Где купить?"
DESCRIPTION_START = b"<B class=gr>\xce\xef\xe8\xf1\xe0\xed\xe8\xe5"  # "<B class=gr>Описание"
DESCRIPTION_END = b"</UL><BR><IMG SRC="
DISCOUNT_TEXT = (b"\xca\xf3\xef\xe8\xf2\xfc \xe8 \xef\xee\xeb\xf3\xf7\xe8\xf2\xfc "
                 b"\xe4\xee\xef\xee\xeb\xed\xe8\xf2\xe5\xeb\xfc\xed\xf3\xfe \xf1\xea\xe8\xe4\xea\xf3")
# "Купить и получить дополнительную скидку"
DISCOUNT_ROW_START = b'<TR valign="top">'
DISCOUNT_ROW_END = b"</TR>"

CRLF = b"\r\n"


class Words:
    """Pseudo-words of Windows-1251 letters from a fixed vocabulary, deterministic for a seed."""

    def __init__(self, rng):
        self.rng = rng
        vocabulary = []
        for _ in range(3000):
            letters = bytes(rng.randrange(0xE0, 0x100) for _ in range(rng.randrange(2, 11)))
            if rng.random() < 0.15:
                letters = bytes([letters[0] - 0x20]) + letters[1:]  # capital letter
            if rng.random() < 0.08:
                letters += b","
            vocabulary.append(letters)
        self.vocabulary = vocabulary

    def text(self, size):
        """Words and blanks, about size bytes, no markup bytes."""
        count = max(1, size // 7)
        return b" ".join(self.rng.choices(self.vocabulary, k=count))

    def name(self):
        return b" ".join(self.rng.choices(self.vocabulary, k=self.rng.randrange(2, 5))).rstrip(b",")


def html_line(words, rng):
    """One line of page furniture: menus, scripts and tables that no reader looks at."""
    kind = rng.randrange(5)
    if kind == 0:
        return b"<TR><TD class=menu><A href='/catalog/m%d.html'>%s</A></TD></TR>" % (
            rng.randrange(1, 400), words.text(rng.randrange(10, 40)))
    if kind == 1:
        return b"<SCRIPT language=JavaScript>var m%d = new Array('%s');</SCRIPT>" % (
            rng.randrange(1000), words.text(rng.randrange(40, 160)))
    if kind == 2:
        return b"<TD valign=top width=%d><IMG src='/img/sp.gif' width=1 height=%d></TD>" % (
            rng.randrange(5, 200), rng.randrange(1, 20))
    if kind == 3:
        return b"<DIV class=news>%s</DIV>" % words.text(rng.randrange(60, 220))
    return b"<TABLE cellpadding=0 cellspacing=0 border=0 width=100%>"


def furniture(words, rng, size):
    lines = []
    total = 0
    while total < size:
        line = html_line(words, rng)
        lines.append(line)
        total += len(line) + 2
    return lines


def listing_page(words, rng, category_name, category_file, rows, page_links):
    """A listing page: head, category name, page links, the table on one line, foot."""
    lines = [b"<HTML><HEAD><TITLE>%s</TITLE>" % category_name,
             b"<META http-equiv=Content-Type content='text/html; charset=windows-1251'></HEAD>",
             b"<BODY leftmargin=0 topmargin=0>"]
    lines += furniture(words, rng, 6000)
    lines.append(b"<TR><TD class=ac>%s</TD></TR>" % category_name)
    links = b" | ".join(b"<A href='%s?page_=%d&order=0'>%d</A>" % (category_file, p, p + 1)
                        for p in page_links)
    lines.append(b"<TR><TD class=pages>%s</TD></TR>" % links)
    table = bytearray(b"<TABLE width=100% cellpadding=4>" + ROW_SEPARATOR)
    for number, name, summary in rows:
        table += (b"%s<A href='descr/%d.html'><IMG src='/img/p/%d.jpg' border=0></A></TD>"
                  b"<TD class=lline><A href='descr/%d.html' class=big>%s</A><BR>%s</TD></TR>%s"
                  % (ROW_START, number, number, number, name, summary, ROW_SEPARATOR))
    table += b"</TR></TABLE>"
    lines.append(bytes(table))
    lines.append(b"<TR><TD class=pages>%s</TD></TR>" % links)
    lines += furniture(words, rng, 3000)
    lines.append(b"</BODY></HTML>")
    return CRLF.join(lines) + CRLF


def product_page(words, rng, number, name, maker, size):
    """A product page of about size bytes: picture, maker, description with a discount row."""
    lines = [b"<HTML><HEAD><TITLE>%s</TITLE>" % name,
             b"<META http-equiv=Content-Type content='text/html; charset=windows-1251'></HEAD>",
             b"<BODY leftmargin=0 topmargin=0>"]
    head = furniture(words, rng, size // 5)
    lines += head
    lines.append(b"<TR><TD width=200 valign=top><A href='/jpg/%d.jpg' target=_blank>"
                 b"<IMG src='/jpg/%d.jpg' width=200 border=0 alt='%s'></A></TD>"
                 % (number, number, name))
    lines.append(b"<TR><TD>%s</TD><TD class=ac>%s</TD></TR>" % (MAKER_HEADING, maker))
    lines += furniture(words, rng, 1500)
    lines.append(b"<TR><TD colspan=2>%s</B><BR>" % DESCRIPTION_START)
    lines.append(b"<UL>")
    body = size - sum(len(line) + 2 for line in lines) - size // 6
    written = 0
    discount_at = rng.randrange(3, 12)
    count = 0
    while written < body:
        line = b"<LI>%s" % words.text(rng.randrange(80, 400))
        lines.append(line)
        written += len(line) + 2
        count += 1
        if count == discount_at:
            block = [DISCOUNT_ROW_START,
                     b"<TD class=sk><B>%s</B> %s</TD>" % (DISCOUNT_TEXT, words.text(40)),
                     DISCOUNT_ROW_END]
            lines += block
            written += sum(len(line) + 2 for line in block)
    lines.append(b"%s'/img/line.gif' width=100%% height=1>" % DESCRIPTION_END)
    foot_size = size - sum(len(line) + 2 for line in lines)
    lines += furniture(words, rng, max(foot_size - 20, 0))
    lines.append(b"</BODY></HTML>")
    return CRLF.join(lines) + CRLF


def picture(rng, size):
    return b"\xff\xd8\xff\xe0" + rng.randbytes(size - 4)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def make(out, categories, products, seed):
    rng = random.Random(seed)
    words = Words(rng)
    site = os.path.join(out, "site")
    category_addresses = []
    addresses = []
    largest = {"listing page": 0, "product page": 0, "picture": 0}
    table_line = 0
    sizes = {"product page": [], "picture": []}
    number = 1000
    for c in range(1, categories + 1):
        category_file = b"c%d.html" % c
        category_name = words.name()
        rows = []
        for _ in range(products):
            number += 1
            rows.append((number, words.name(), words.text(rng.randrange(120, 400))))
        address = SITE_ROOT + "catalog/" + category_file.decode()
        category_addresses.append(address)
        addresses.append(address)

        first = listing_page(words, rng, category_name, category_file, rows, [1])
        write(os.path.join(site, "catalog", category_file.decode()), first)
        table_line = max([table_line] + [len(line) for line in first.split(CRLF)])
        largest["listing page"] = max(largest["listing page"], len(first))

        for row_number, row_name, _ in rows:
            maker = NO_MAKER if rng.random() < 0.1 else words.name()
            page = product_page(words, rng, row_number, row_name, maker,
                                rng.randrange(20_000, 100_000))
            write(os.path.join(site, "descr", "%d.html" % row_number), page)
            image = picture(rng, rng.randrange(20_000, 50_000))
            write(os.path.join(site, "jpg", "%d.jpg" % row_number), image)
            addresses.append(SITE_ROOT + "descr/%d.html" % row_number)
            addresses.append(SITE_ROOT + "jpg/%d.jpg" % row_number)
            sizes["product page"].append(len(page))
            sizes["picture"].append(len(image))
            largest["product page"] = max(largest["product page"], len(page))
            largest["picture"] = max(largest["picture"], len(image))

        # The page after the first one links back to the first only, so the run ends there.
        second_rows = [(n + 500_000, nm, s) for n, nm, s in rows[: products // 3]]
        second = listing_page(words, rng, category_name, category_file, second_rows, [0])
        largest["listing page"] = max(largest["listing page"], len(second))
        write(os.path.join(site, "catalog", category_file.decode() + "?page_=1"), second)
        addresses.append(address + "?page_=1")

    with open(os.path.join(out, "categories.txt"), "w") as f:
        f.write("".join(a + "\n" for a in category_addresses))
    with open(os.path.join(out, "addresses.txt"), "w") as f:
        f.write("".join(a + "\n" for a in addresses))

    total = sum(sizes["product page"]) + sum(sizes["picture"])
    print("catalogue: %d categories, %d products, %d addresses, %.1f MB of pages and pictures"
          % (categories, categories * products, len(addresses), total / 1e6))
    print("  product pages %d..%d bytes, pictures %d..%d bytes, largest table line %d bytes"
          % (min(sizes["product page"]), largest["product page"], min(sizes["picture"]),
             largest["picture"], table_line))
    return largest  # the largest body of each kind, in bytes


def make_paged(out, pages, products, seed, page_sizes=(5_000, 20_000),
               picture_sizes=(5_000, 15_000)):
    """One category of `pages` listing pages with `products` rows each, every page linking to
    the pages around it (two before, two after), the last one to those before it only. Beside
    the site it writes category.txt (the category address) and addresses.txt: the listing pages
    in order, then every product page and picture."""
    rng = random.Random(seed)
    words = Words(rng)
    site = os.path.join(out, "site")
    category_file = b"paged.html"
    category_name = words.name()
    address = SITE_ROOT + "catalog/" + category_file.decode()
    listings, addresses = [], []
    number = 10_000
    for k in range(pages):
        rows = []
        for _ in range(products):
            number += 1
            rows.append((number, words.name(), words.text(rng.randrange(120, 400))))
            page = product_page(words, rng, number, rows[-1][1], words.name(),
                                rng.randrange(*page_sizes))
            write(os.path.join(site, "descr", "%d.html" % number), page)
            write(os.path.join(site, "jpg", "%d.jpg" % number),
                  picture(rng, rng.randrange(*picture_sizes)))
            addresses.append(SITE_ROOT + "descr/%d.html" % number)
            addresses.append(SITE_ROOT + "jpg/%d.jpg" % number)
        links = [p for p in range(k - 2, k + 3) if 0 <= p < pages]
        name = category_file.decode() + ("?page_=%d" % k if k > 0 else "")
        write(os.path.join(site, "catalog", name),
              listing_page(words, rng, category_name, category_file, rows, links))
        listings.append(SITE_ROOT + "catalog/" + name)
    with open(os.path.join(out, "category.txt"), "w") as f:
        f.write(address + "\n")
    with open(os.path.join(out, "addresses.txt"), "w") as f:
        f.write("".join(a + "\n" for a in listings + addresses))
    print("paged catalogue: 1 category of %d pages, %d products, %d addresses"
          % (pages, pages * products, len(listings) + len(addresses)))
    return address


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--categories", type=int, default=4)
    parser.add_argument("--products", type=int, default=150)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    make(args.out, args.categories, args.products, args.seed)


if __name__ == "__main__":
    main()
