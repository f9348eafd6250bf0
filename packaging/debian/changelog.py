"""Writes debian/changelog from CHANGELOG.md: one entry, for the version in CMakeLists.txt's
project(), with the lines of that version's section, dated at the source date (SOURCE_DATE_EPOCH,
else the last commit), from which debhelper then dates every file of the packages.

  changelog.py SOURCES        (writes SOURCES/debian/changelog)
"""
import email.utils
import pathlib
import re
import sys
import textwrap

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
from source_date import source_date  # noqa: E402


def project_version(cmake_lists: str) -> str:
    found = re.search(r"^project\(\s*\S+\s+VERSION\s+([0-9.]+)", cmake_lists, re.MULTILINE)
    if not found:
        raise SystemExit("changelog: no version in project() of CMakeLists.txt")
    return found.group(1)


def control_field(control: str, name: str) -> str:
    return re.search(rf"^{name}:\s*(.+)$", control, re.MULTILINE).group(1).strip()


def changelog(source: str, version: str, maintainer: str, changes: str, date: int) -> str:
    """One entry in Debian's changelog format, for this version, with the lines of CHANGELOG.md."""
    section = re.search(rf"^## {re.escape(version)}\b.*?\n(.*?)(?=^## |\Z)", changes,
                        re.MULTILINE | re.DOTALL)
    if not section:
        raise SystemExit(f"changelog: CHANGELOG.md has no section for {version}")
    items = [line[2:] for line in section.group(1).splitlines() if line.startswith("- ")]
    bullets = "".join(textwrap.fill(item, 80, initial_indent="  * ", subsequent_indent="    ") + "\n"
                      for item in items)
    stamp = email.utils.formatdate(date, usegmt=False).replace("-0000", "+0000")
    return (f"{source} ({version}) unstable; urgency=medium\n\n{bullets}\n"
            f" -- {maintainer}  {stamp}\n")


def main() -> None:
    sources = pathlib.Path(sys.argv[1])
    control = (sources / "debian/control").read_text(encoding="utf-8")
    version = project_version((sources / "CMakeLists.txt").read_text(encoding="utf-8"))
    changes = (sources / "CHANGELOG.md").read_text(encoding="utf-8")
    entry = changelog(control_field(control, "Source"), version,
                      control_field(control, "Maintainer"), changes, source_date(sources))
    (sources / "debian/changelog").write_text(entry, encoding="utf-8")


if __name__ == "__main__":
    main()
