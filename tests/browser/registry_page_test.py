#!/usr/bin/env python3
"""The registry page (trovehold-sim registry ... --html) in headless Chromium: the pages the tool writes
for a Data folder, a scenario and a load order of 250,000 item forms, and what a person sees in them.

    registry_page_test.py --sim TOOL --write-data WRITER --examples DIR --out DIR [SmallPages|LargePage]

Each page's screenshot goes into --out.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromium import MISSING, Chromium, find_chromium  # noqa: E402

ARGS = None
LARGE_FORMS = 250000


def run(*command, cwd=None):
    done = subprocess.run(command, capture_output=True, text=True, cwd=cwd)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(command)} exited {done.returncode}:\n{done.stdout}\n{done.stderr}")
    return done.stdout


def registry(source, page):
    """The tool's page and its own JSON counts of the same registry. The page is named as a user names it,
    relative to the folder the tool runs in."""
    folder, name = os.path.split(os.path.abspath(page))
    run(ARGS.sim, "registry", *source, "--html", name, cwd=folder)
    return json.loads(run(ARGS.sim, "registry", *source, "--json"))


def page_data(page):
    """The JSON block of a page, as the tool wrote it."""
    with open(page, encoding="utf-8") as f:
        text = f.read()
    start = text.index('<script type="application/json" id="registry-data">')
    start = text.index(">", start) + 1
    return json.loads(text[start:text.index("</script>", start)])


def url(page, fragment=""):
    return "file://" + os.path.abspath(page) + fragment


# What the page shows, read from its DOM.
SHOWN_IDS = "[...document.querySelectorAll('.row:not([hidden])')].map(r => r.dataset.form)"
COUNT = "document.getElementById('count').textContent"
TOTAL = "document.getElementById('total').textContent"


def figures(box):
    return ("Object.fromEntries([...document.querySelectorAll('#" + box +
            " [data-kind]')].map(e => [e.dataset.kind, e.textContent]))")


class PageTest(unittest.TestCase):
    browser = None

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="trovehold-page-")
        cls.browser = Chromium().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.browser.__exit__(None, None, None)
        cls.work.cleanup()

    def open(self, page, fragment="", scheme=None):
        tab = self.browser.open(url(page, fragment), scheme=scheme)
        self.addCleanup(tab.close)
        self.assertEqual(tab.evaluate("document.documentElement.dataset.ready"), "true", tab.errors())
        tab.next_frame()
        return tab

    def shot(self, tab, name):
        os.makedirs(ARGS.out, exist_ok=True)
        tab.screenshot(os.path.join(ARGS.out, name + ".png"))

    def shown(self, tab):
        tab.next_frame()
        return tab.evaluate(SHOWN_IDS)


class SmallPages(PageTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        root = cls.work.name
        run(ARGS.write_data, os.path.join(root, "Data"))
        cls.data = ["--data", os.path.join(root, "Data"), "--plugins", os.path.join(root, "Data", "Plugins.txt")]
        cls.sample = os.path.join(root, "sample.html")
        cls.counts = registry(cls.data, cls.sample)
        cls.scenario = os.path.join(root, "selection.html")
        cls.scenario_counts = registry([os.path.join(ARGS.examples, "selection.toml")], cls.scenario)

    def test_summary_shows_the_tools_own_figures(self):
        for page, counts, name in ((self.sample, self.counts, "data-folder"),
                                   (self.scenario, self.scenario_counts, "scenario")):
            with self.subTest(page=name):
                tab = self.open(page)
                self.assertEqual(tab.evaluate(TOTAL), f"{counts['total']} of {counts['forms']} item forms")
                self.assertEqual(tab.evaluate(figures("kinds")),
                                 {k["kind"]: f"{k['artifacts']} / {k['forms']}" for k in counts["kinds"]})
                self.assertEqual(tab.evaluate(figures("files")),
                                 {f["file"]: f"{f['artifacts']} / {f['forms']}" for f in counts["files"]})
                self.assertEqual(tab.evaluate("[...document.querySelectorAll('#warnings li')].map(l => l.textContent)"),
                                 counts["warnings"] or ["none"])
                self.assertEqual(tab.evaluate(COUNT), f"{counts['forms']} item forms")
                # The page is the one file it needs.
                self.assertEqual(tab.requests(), [url(page)])
                self.assertEqual(tab.evaluate("document.querySelectorAll('link, script[src], img, iframe').length"), 0)
                self.shot(tab, name)

    def test_a_scenario_on_a_data_folder_shows_both(self):
        scenario = os.path.join(self.work.name, "on-data.toml")
        with open(scenario, "w", encoding="utf-8") as f:
            f.write('[world]\ndata = "Data"\nplugins = ["Mod.esp", "Light.esl"]\n'
                    '[world.dataForms]\ndawnBlade = "ModSword"\n'
                    '[world.forms]\npebble = { type = "misc", name = "Lucky Pebble" }\n'
                    '[[step]]\nmessage = "postload"\n')
        page = os.path.join(self.work.name, "on-data.html")
        registry([scenario], page)
        tab = self.open(page)
        rows = tab.evaluate("Object.fromEntries([...document.querySelectorAll('.row:not([hidden])')]"
                            ".map(r => [r.dataset.form, [...r.children].slice(1, 5).map(c => c.textContent)]))")
        # The scenario's alias wins over the file's editor ID; a file's own forms keep theirs.
        self.assertEqual(rows["02000800"], ["dawnBlade", "Dawn Blade", "weapon", "Mod.esp"])
        self.assertEqual(rows["02000822"], ["ModNote", "A Note", "book", "Mod.esp"])
        self.assertEqual(rows["00012EB7"][3], "Skyrim.esm › Mod.esp")
        self.assertIn(["pebble", "Lucky Pebble", "misc item"], [r[:3] for r in rows.values()])

    def test_load_order_shows_each_files_flags(self):
        tab = self.open(self.sample)
        flags = tab.evaluate("[...document.querySelectorAll('#files .flags')].map(e => e.textContent)")
        names = tab.evaluate("[...document.querySelectorAll('#files [data-kind]')].map(e => e.dataset.kind)")
        shown = dict(zip(names, flags))
        self.assertEqual(shown["Skyrim.esm"], "00 master")
        self.assertEqual(shown["Mod.esp"], "02 —")
        self.assertEqual(shown["Light.esl"], "FE:000 master light")
        self.assertEqual(shown["Localized.esp"], "03 localized")

    def test_search_leaves_exactly_the_matching_rows(self):
        tab = self.open(self.sample)
        tab.evaluate("document.getElementById('search').focus()")
        tab.type("dawn")
        # Every form of the sample's mod whose name or editor ID holds "Dawn", whatever the case.
        self.assertEqual(sorted(self.shown(tab)),
                         ["02000800", "02000810", "02000820", "02000830", "02000840", "02000850", "02000860"])
        self.assertEqual(tab.evaluate(COUNT), f"7 of {self.counts['forms']} item forms")
        self.assertIn("q=dawn", tab.evaluate("location.hash"))
        cases = [("0x02000822", ["02000822"]), ("modnote", ["02000822"]), ("gold ring", ["03000800"]),
                 ("dawn gem", ["02000830", "02000860"]), ("no such thing", [])]
        for query, rows in cases:
            with self.subTest(query=query):
                tab.evaluate("(s => { s.value = ''; s.dispatchEvent(new Event('input')); })(document.getElementById('search'))")
                tab.type(query)
                self.assertEqual(sorted(self.shown(tab)), rows)
        self.assertTrue(tab.evaluate("!!document.querySelector('.empty')"))

    def test_filters_leave_the_forms_they_name(self):
        cases = [
            ("#kind=book", ["02000820", "02000821", "02000822"]),
            ("#kind=book&artifact=yes", ["02000820"]),
            ("#test=keywords", ["02000831", "02000841", "02000860"]),
            ("#verdict=notPlayable", ["02000802", "02000813"]),
            ("#file=Light.esl", ["FE000900"]),
            # A file's forms include those whose record it overrides.
            ("#file=Mod.esp&kind=weapon&artifact=yes", ["00012EB7", "02000800"]),
        ]
        for fragment, rows in cases:
            with self.subTest(fragment=fragment):
                tab = self.open(self.sample, fragment)
                self.assertEqual(sorted(self.shown(tab)), rows)
        # And through the control itself.
        tab = self.open(self.sample)
        tab.evaluate("(s => { s.value = [...s.options].find(o => o.textContent === 'race').value;"
                     " s.dispatchEvent(new Event('change')); })(document.getElementById('test'))")
        self.assertEqual(sorted(self.shown(tab)), ["02000811"])
        self.assertIn("test=race", tab.evaluate("location.hash"))
        # And through the summary's bars: a kind's name picks that kind.
        tab.evaluate("[...document.querySelectorAll('#kinds .pick')].find(b => b.textContent === 'book').click()")
        self.assertEqual(tab.evaluate("document.getElementById('kind').selectedOptions[0].textContent"), "book")
        self.assertEqual(sorted(self.shown(tab)), [])  # books of the race test: none
        tab.evaluate("document.getElementById('clear').click()")
        tab.evaluate("[...document.querySelectorAll('#files .pick')].find(b => b.textContent === 'Light.esl').click()")
        self.assertEqual(self.shown(tab), ["FE000900"])

    def test_permalink_scrolls_to_the_form_and_highlights_it(self):
        tab = self.open(self.sample, "#02000822")
        self.assertEqual(tab.evaluate("[...document.querySelectorAll('.row.target')].map(r => r.dataset.form)"),
                         ["02000822"])
        detail = tab.evaluate("document.getElementById('detail').textContent")
        self.assertIn("[02000822] A Note", detail)
        self.assertIn("test inventory art", detail)
        self.shot(tab, "permalink")
        # A form the filters hide is shown all the same; one that is not there is told.
        tab = self.open(self.sample, "#kind=weapon")
        tab.evaluate("location.hash = '#FE000900'")
        self.assertEqual(tab.evaluate("document.querySelector('.row.target').dataset.form"), "FE000900")
        tab.evaluate("location.hash = '#0ABCDEF0'")
        tab.next_frame()
        self.assertIn("No item form 0ABCDEF0", tab.evaluate("document.getElementById('notice').textContent"))

    def test_sorting_by_a_column_and_back(self):
        tab = self.open(self.sample)
        names = "[...document.querySelectorAll('.row:not([hidden])')].sort((a, b) => a.offsetTop - b.offsetTop).map(r => r.children[2].textContent)"
        tab.evaluate("document.querySelector('.cols [data-key=name]').click()")
        ascending = tab.evaluate(names)
        self.assertEqual(ascending, sorted(ascending, key=str.lower))
        tab.evaluate("document.querySelector('.cols [data-key=name]').click()")
        self.assertEqual(tab.evaluate(names), sorted(ascending, key=str.lower, reverse=True))
        self.assertEqual(tab.evaluate("document.querySelector('.cols [data-key=name]').getAttribute('aria-sort')"),
                         "descending")

    def test_keyboard_moves_through_the_table_and_links_a_form(self):
        tab = self.open(self.sample)
        tab.key("/", text="/")
        self.assertEqual(tab.evaluate("document.activeElement.id"), "search")
        tab.evaluate("document.getElementById('viewport').focus()")
        for _ in range(3):
            tab.key("ArrowDown")
        tab.key("ArrowUp")
        tab.key("Enter")
        tab.next_frame()
        # Down three times from nowhere is the third row; up again, the second.
        chosen = tab.evaluate("document.querySelector('.row.selected').dataset.form")
        self.assertEqual(tab.evaluate("location.hash"), "#" + chosen)
        self.assertEqual(chosen, tab.evaluate("[...document.querySelectorAll('.row')].find(r => r.dataset.at === '1').dataset.form"))
        tab.key("End")
        tab.next_frame()
        self.assertEqual(tab.evaluate("document.querySelector('.row.selected').dataset.at"),
                         str(self.counts["forms"] - 1))

    def test_both_schemes_are_readable(self):
        backgrounds = {}
        for scheme in ("light", "dark"):
            tab = self.open(self.sample, scheme=scheme)
            backgrounds[scheme] = tab.evaluate("getComputedStyle(document.body).backgroundColor")
            self.shot(tab, "data-folder-" + scheme)
        self.assertNotEqual(backgrounds["light"], backgrounds["dark"])
        # The button overrides the system's scheme.
        tab = self.open(self.sample, scheme="dark")
        tab.evaluate("document.getElementById('theme').click()")
        self.assertEqual(tab.evaluate("getComputedStyle(document.body).backgroundColor"), backgrounds["light"])

    def test_names_from_outside_files_stay_text(self):
        hostile = '</script><script>window.injected = 1</script><!-- & "quoted" \\ <\u2028>'
        scenario = os.path.join(self.work.name, "hostile.toml")
        with open(scenario, "w", encoding="utf-8") as f:
            f.write('[world]\nfiles = ["Skyrim.esm", "Update.esm", "Trovehold.esp", "Mod.esp"]\n'
                    "[world.forms]\n"
                    f"trap = {{ type = \"misc\", name = {json.dumps(hostile)} }}\n"
                    "line = { type = \"misc\", name = \"a\u2028b\" }\n"
                    "[[step]]\nmessage = \"postload\"\n")
        page = os.path.join(self.work.name, "hostile.html")
        registry([scenario], page)
        tab = self.open(page)
        self.assertIsNone(tab.evaluate("window.injected"))
        self.assertEqual(tab.errors(), [])
        self.assertIn(hostile,
                      tab.evaluate("[...document.querySelectorAll('.row')].map(r => r.children[2].textContent)"))


class LargePage(PageTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        root = cls.work.name
        data = os.path.join(root, "Data")
        run(ARGS.write_data, data, str(LARGE_FORMS))
        cls.page = os.path.join(root, "large.html")
        cls.counts = registry(["--data", data, "--plugins", os.path.join(data, "Plugins.txt")], cls.page)
        cls.data = page_data(cls.page)

    def test_opens_renders_a_screenful_and_filters(self):
        self.assertEqual(self.counts["forms"], LARGE_FORMS)
        tab = self.open(self.page)
        self.assertEqual(tab.evaluate(COUNT), "250,000 item forms")
        self.assertEqual(tab.evaluate(TOTAL), f"{self.counts['total']:,} of 250,000 item forms")
        # Only what the viewport shows is in the document.
        self.assertLess(tab.evaluate("document.querySelectorAll('.row').length"), 100)
        self.shot(tab, "large")
        forms = self.data["forms"]
        # One editor ID of the middle of the load order: exactly its form.
        middle = LARGE_FORMS // 2
        tab.evaluate("document.getElementById('search').focus()")
        tab.type(forms["editorID"][middle])
        self.assertEqual(self.shown(tab), [f"{forms['id'][middle]:08X}"])
        # The race test's forms, counted here from the page's own data.
        tests = [v["test"] for v in self.data["verdicts"]]
        race = [i for i, v in enumerate(forms["verdict"]) if tests[v] == "race"]
        tab.evaluate("location.hash = '#test=race'")
        tab.next_frame()
        self.assertEqual(tab.evaluate(COUNT), f"{len(race):,} of 250,000 item forms")
        self.assertEqual(self.shown(tab)[:5], [f"{forms['id'][i]:08X}" for i in race[:5]])

    def test_permalink_deep_in_the_table(self):
        deep = f"{self.data['forms']['id'][LARGE_FORMS - 1000]:08X}"
        tab = self.open(self.page, "#" + deep)
        self.assertEqual(tab.evaluate("document.querySelector('.row.target').dataset.form"), deep)
        inside = tab.evaluate("(() => { const r = document.querySelector('.row.target').getBoundingClientRect();"
                              " const v = document.getElementById('viewport').getBoundingClientRect();"
                              " return r.top >= v.top && r.bottom <= v.bottom; })()")
        self.assertTrue(inside)
        self.shot(tab, "large-permalink")


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--write-data", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--out", required=True)
    ARGS, rest = parser.parse_known_args()
    for name in ("sim", "write_data", "examples", "out"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    if not find_chromium():
        print(MISSING, file=sys.stderr)
        return 1
    program = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
