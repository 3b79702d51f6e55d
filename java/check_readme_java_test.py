#!/usr/bin/env python3
"""How check_readme_java.py reads a page's fences: every Java or Kotlin
block is found however it is fenced, and a block it cannot place fails the
check instead of passing unread."""
import pathlib
import sys
import unittest

sys.dont_write_bytecode = True   # no __pycache__ in the source tree
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_readme_java as checker  # noqa: E402

CODE = "int n = 1;"

# (page, language, the code found in that language); an opening fence of
# each form, with its block and close.
FOUND = [
    ("```java\n{c}\n```", "java", [CODE]),
    ("```Java\n{c}\n```", "java", [CODE]),
    ("``` java\n{c}\n```", "java", [CODE]),
    ("```java title=Example.java\n{c}\n```", "java", [CODE]),
    ("```{{.java}}\n{c}\n```", "java", [CODE]),
    ("~~~java\n{c}\n~~~", "java", [CODE]),
    ("````java\n```\n{c}\n````", "java", ["```\n" + CODE]),
    ("   ```java\n   {c}\n   ```", "java", [CODE]),
    ("- step:\n\n    ```java\n    {c}\n    ```", "java", [CODE]),
    ("```kotlin\n{c}\n```", "kotlin", [CODE]),
    ("```kt\n{c}\n```", "kotlin", [CODE]),
    ("```KOTLIN\n{c}\n```", "kotlin", [CODE]),
    ("```text\n```java\n{c}\n```", "java", []),
    ("```sh\n{c}\n```\n```java\n{c}\n```", "java", [CODE]),
]

# Pages the check cannot read: each fails it.
REFUSED = [
    "```\n{c}\n```",
    "```jav\n{c}\n```",
    "```javascript\n{c}\n```",
    "~~~\n{c}\n~~~",
    "```java\n{c}\n",
    "~~~java\n{c}\n```",
]


class FenceTest(unittest.TestCase):
    def test_every_form_of_fence_is_read(self):
        for page, lang, codes in FOUND:
            with self.subTest(page=page):
                lines = page.format(c=CODE).splitlines()
                self.assertEqual([code for _, _, code in checker.blocks(lines, lang)], codes)

    def test_a_block_it_cannot_place_fails(self):
        for page in REFUSED:
            with self.subTest(page=page):
                with self.assertRaises(SystemExit):
                    checker.blocks(page.format(c=CODE).splitlines(), "java")

    def test_the_statements_marker_applies_to_the_block_after_it(self):
        lines = ["<!-- readme-java: statements -->", "``` Java", CODE, "```", "```java", CODE, "```"]
        self.assertEqual([(line, kind) for line, kind, _ in checker.blocks(lines, "java")],
                         [(3, "statements"), (6, "members")])


if __name__ == "__main__":
    unittest.main()
