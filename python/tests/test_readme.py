"""The README's Python lines run and print what their comment says."""

import os
import re
import subprocess
import sys

from conftest import source_file

PACKAGE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def test_readme_python_lines():
    with open(source_file("README.md"), encoding="utf-8") as f:
        readme = f.read()
    section = readme.split("\n## From Python\n", 1)[1].split("\n## ", 1)[0]
    code = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    last = code.rstrip("\n").splitlines()[-1]
    expected = last.rsplit("  # ", 1)[1]
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=PACKAGE_DIR), check=False)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == expected
