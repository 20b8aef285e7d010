#!/usr/bin/env python3
"""Writes the sample catalogue: a small fictional www.zevaro.com under site/, and categories.txt.

Files are named by the path and query of the address they answer, as a proxy request names
them: http://www.zevaro.com/tools.html?page_=1 is site/tools.html?page_=1. Pages are
Windows-1251 with CR LF line ends, laid out the way the harvester's readers expect:

- a listing page: the category name after "class=ac>" on a line below the first, the page links
  "?page_=N&...", and the whole product table on one line, each row starting with
  "<TD width=90 class=lline>" and ending before the next "<TR valign=top>";
- a product page: the picture under /jpg/ (or a larger one under /jpg_zoom), the manufacturer
  after "<B class=gr>Производители</B>", the description from "<B class=gr>Описание" up to
  "</UL><BR><IMG SRC=", and inside it a discount offer in a table row written as whole lines
  '<TR valign="top">' ... "</TR>".

tools.html has two listing pages: the second links back to the first only, so a harvest of it
ends in the normal look. garden.html has three: its second page links on to the third, so a
harvest ends in the finished look. Only a category's first page has its rows harvested.

Usage: make_catalogue.py [--out FOLDER]   (default: the folder of this script)
"""

import argparse
import pathlib
import shutil
import zlib

import tiny_jpeg

SITE = "http://www.zevaro.com/"

# number: (name, summary, maker, page picture, listing picture, features)
#   maker: None for a page without a manufacturer block; "Где купить" is the site's text for
#          a product without a known maker
#   page picture: "jpg", "zoom" (a /jpg/ picture and a larger /jpg_zoom one) or None
#   listing picture: "thumb" (./img/p/N.jpg) or "bullet" (the list bullet, no picture)
PRODUCTS = {
    1001: ("Молоток столярный 500 г", "Боёк из закалённой стали, рукоять из ясеня", "Маяк",
           "jpg", "thumb", ["Масса бойка 500 г", "Длина 330 мм"]),
    1002: ("Набор отвёрток, 6 предметов", "Плоские и крестовые, магнитные наконечники",
           "Зубрец", "zoom", "thumb", ["Сталь S2", "Двухкомпонентные рукоятки"]),
    1003: ("Ножовка по дереву 450 мм", "Закалённый зуб, шаг 5 мм", "Маяк", "jpg", "thumb",
           ["Длина полотна 450 мм", "Рукоять с мягкими вставками"]),
    1004: ("Рулетка измерительная 5 м", "Стальная лента с фиксатором", "Где купить", "jpg",
           "thumb", ["Ширина ленты 19 мм", "Корпус из ударопрочного пластика"]),
    1005: ("Уровень строительный 600 мм", "Три глазка, алюминиевый профиль", "Стройметр",
           "jpg", "thumb", ["Точность 0,5 мм/м", "Фрезерованная рабочая грань"]),
    1006: ("Клещи строительные 250 мм", "Для вязки арматуры", "Зубрец", "jpg", "thumb",
           ["Кованые губки", "Длина 250 мм"]),
    1007: ("Стамеска 16 мм", "Полотно из хромованадиевой стали", "Маяк", "jpg", "thumb",
           ["Ширина 16 мм", "Ударопрочная рукоять"]),
    2001: ("Секатор садовый", "Лезвия из инструментальной стали", "Садко", "jpg", "thumb",
           ["Рез ветвей до 20 мм", "Фиксатор лезвий"]),
    2002: ("Грабли веерные", "Регулируемая ширина захвата", "Садко", "zoom", "thumb",
           ["22 зуба", "Черенок в комплекте"]),
    2003: ("Опрыскиватель 5 л", "", "Росток", "jpg", "thumb",
           ["Насос с манометром", "Ремень через плечо"]),
    2004: ("Лейка 10 л", "С рассеивателем", "Росток", "jpg", "thumb", ["Объём 10 л"]),
    2005: ("Шланг поливочный 20 м", "Армированный, диаметр 1/2\"", "Садко", "jpg", "thumb",
           ["Длина 20 м"]),
    2006: ("Тачка садовая", "Одно колесо, кузов 80 л", "Росток", "jpg", "thumb",
           ["Грузоподъёмность 120 кг"]),
    3001: ("Лампа настольная", "Гибкая стойка, цоколь E27", None, None, "thumb",
           ["Мощность лампы до 60 Вт", "Длина шнура 1,5 м"]),
    3002: ("Фонарь кемпинговый", "Светодиодный, три режима", "Луч", None, "bullet",
           ["Питание от трёх батареек AA"]),
    3003: ("Ночник детский", "Мягкий свет", "Луч", "jpg", "thumb", ["Питание от сети"]),
}

# file: (category name, the products of each of its listing pages)
CATEGORIES = {
    "tools.html": ("Ручной инструмент", [[1001, 1002, 1003, 1004, 1005], [1006, 1007]]),
    "garden.html": ("Садовый инвентарь", [[2001, 2002, 2003], [2004, 2005], [2006]]),
    "lamps.html": ("Светильники", [[3001, 3002], [3003]]),
}

# Products whose listing row wraps the name in a "new" label.
NEW_LABEL = {1003, 2001}
# Products whose page has no discount offer.
NO_DISCOUNT = {3001}


def lines_bytes(lines):
    return "".join(line + "\r\n" for line in lines).encode("cp1251")


def page_links(file, page, count):
    """The page links of listing page `page` (0 is the first) of `count` pages."""
    links = []
    for i in range(count):
        if i == page:
            links.append(f"<B>{i + 1}</B>")
        elif i == 0:
            links.append(f"<A href='{file}'>1</A>")
        else:
            links.append(f"<A href='{file}?page_={i}&sort=name'>{i + 1}</A>")
    return "<P class=pages>Страницы: " + " | ".join(links) + "</P>"


def listing_row(number):
    name, summary, _, _, listing_picture, _ = PRODUCTS[number]
    if listing_picture == "thumb":
        picture = f"<IMG src='./img/p/{number}.jpg' width=80 height=60 border=0>"
    else:
        picture = '<IMG src="img/bul_15.gif" width=15 height=15 border=0>'
    shown = f"<SPAN class=new>{name}</SPAN>" if number in NEW_LABEL else f" {name} "
    return (f"<TD width=90 class=lline><A href='descr/{number}.html'>{picture}</A></TD>"
            f"<TD class=lline><A href='descr/{number}.html' class=big>{shown}</A><BR>"
            f"{summary}</TD></TR><TR valign=top>")


def listing_page(file, category, pages, page):
    rows = "".join(listing_row(n) for n in pages[page])
    links = page_links(file, page, len(pages))
    return lines_bytes([
        f"<HTML><HEAD><TITLE>Zevaro: {category}</TITLE>",
        '<META http-equiv=Content-Type content="text/html; charset=windows-1251">',
        "</HEAD><BODY>",
        f"<DIV class=path><A href='/'>Каталог</A> / <SPAN class=ac>{category}</SPAN></DIV>",
        links,
        '<TABLE width="100%" cellspacing=0 cellpadding=4><TR valign=top>' + rows
        + "<TD colspan=2 class=small>Цены указаны в рублях с НДС</TD></TR></TABLE>",
        links,
        "</BODY></HTML>",
    ])


def product_page(number, category):
    name, _, maker, page_picture, _, features = PRODUCTS[number]
    image = f"<IMG src='/jpg/{number}.jpg' width=300 height=225 border=0 alt='{name}'>"
    if page_picture == "zoom":
        picture = f"<A href='/jpg_zoom/{number}.jpg' target=_blank>{image}</A>"
    elif page_picture == "jpg":
        picture = image
    else:
        picture = "<IMG src='/img/nophoto.gif' width=300 height=225 border=0>"
    if maker is None:
        maker_block = ""
    else:
        maker_block = ("<B class=gr>Производители</B><BR>"
                       f"<A href='/maker/{zlib.crc32(maker.encode()) % 1000}.html' class=ac>"
                       f"{maker}</A><BR>")
    price = 100 + number % 97 * 10
    lines = [
        f"<HTML><HEAD><TITLE>{name} - Zevaro</TITLE>",
        '<META http-equiv=Content-Type content="text/html; charset=windows-1251">',
        "</HEAD><BODY>",
        f"<DIV class=path><A href='/'>Каталог</A> / <SPAN class=ac>{category}</SPAN></DIV>",
        f"<H1>{name}</H1>",
        '<TABLE width="100%">',
        '<TR valign="top">',
        f"<TD width=310>{picture}</TD>",
        f"<TD>{maker_block}<B class=gr>Цена:</B> {price} руб.</TD>",
        "</TR>",
        "</TABLE>",
        "<P><B class=gr>Описание</B></P>",
        "<UL>",
    ]
    lines += [f"<LI>{feature}</LI>" for feature in features]
    lines.append("</UL>")
    if number not in NO_DISCOUNT:
        lines += [
            '<TABLE width="100%" class=offer>',
            '<TR valign="top">',
            "<TD width=40><IMG src='/img/gift.gif' width=32 height=32></TD>",
            f"<TD>Купить и получить дополнительную скидку {3 + number % 5}% можно при заказе"
            f" от 5000 руб.</TD>",
            "</TR>",
            "</TABLE>",
        ]
    lines += [
        f"<UL><LI>Гарантия: {6 + number % 3 * 6} мес.</LI></UL>"
        "<BR><IMG SRC='/img/line.gif' width=400 height=1>",
        "<P class=small>Цены действительны на день публикации.</P>",
        "</BODY></HTML>",
    ]
    return lines_bytes(lines)


def picture(number, columns, rows):
    """A flat picture: a light background with a block in the product's own colour."""
    hue = zlib.crc32(str(number).encode())
    colour = (hue & 0xFF, (hue >> 8) & 0xFF, (hue >> 16) & 0xFF)
    background = (240, 240, 232)
    blocks = []
    for y in range(rows):
        blocks.append([colour if 0 < y < rows - 1 and 0 < x < columns - 1 else background
                       for x in range(columns)])
    return tiny_jpeg.encode(blocks)


def write(folder):
    site = folder / "site"
    if site.exists():
        shutil.rmtree(site)
    files = {}
    for file, (category, pages) in CATEGORIES.items():
        for page in range(len(pages)):
            name = file if page == 0 else f"{file}?page_={page}"
            files[name] = listing_page(file, category, pages, page)
            for number in pages[page]:
                files[f"descr/{number}.html"] = product_page(number, category)
                if PRODUCTS[number][4] == "thumb":
                    files[f"img/p/{number}.jpg"] = picture(number, 4, 3)
                if PRODUCTS[number][3] in ("jpg", "zoom"):
                    files[f"jpg/{number}.jpg"] = picture(number, 8, 6)
                if PRODUCTS[number][3] == "zoom":
                    files[f"jpg_zoom/{number}.jpg"] = picture(number, 16, 12)
    for name, data in files.items():
        path = site / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    (folder / "categories.txt").write_bytes(
        "".join(SITE + file + "\r\n" for file in CATEGORIES).encode("ascii"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=pathlib.Path, default=pathlib.Path(__file__).parent)
    write(parser.parse_args().out)


if __name__ == "__main__":
    main()
