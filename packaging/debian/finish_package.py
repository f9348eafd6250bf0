"""Adds what Debian's policy asks of a package to its staged files: the copyright file, the
changelog, and manual pages compressed. Everything written depends on the sources alone.

  finish_package.py --root STAGED --package NAME --version V --maintainer "NAME <MAIL>"
                    --source-dir SOURCES
"""
import argparse
import email.utils
import gzip
import pathlib
import re
import textwrap

from source_date import source_date


def compressed(data: bytes) -> bytes:
    # No name and no time in the gzip header, as dh_compress and gzip -n write it.
    return gzip.compress(data, compresslevel=9, mtime=0)


def write(path: pathlib.Path, data: bytes) -> None:
    path.parent.mkdir(mode=0o755, parents=True, exist_ok=True)
    path.write_bytes(data)
    path.chmod(0o644)


def copyright_file(license_text: str) -> bytes:
    """The licence in Debian's machine-readable copyright format."""
    holder = re.search(r"^Copyright \(c\) (.+)$", license_text, re.MULTILINE).group(1)
    body = license_text.split(holder, 1)[1].strip("\n")
    indented = "\n".join(f" {line}" if line else " ." for line in body.splitlines())
    return (
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
        "Upstream-Name: rbmconv\n\n"
        f"Files: *\nCopyright: {holder}\nLicense: Expat\n{indented}\n"
    ).encode()


def changelog(package: str, version: str, maintainer: str, changes: str, date: int) -> bytes:
    """One entry in Debian's changelog format, for this version, with the lines of CHANGELOG.md."""
    section = re.search(rf"^## {re.escape(version)}\b.*?\n(.*?)(?=^## |\Z)", changes,
                        re.MULTILINE | re.DOTALL)
    if not section:
        raise SystemExit(f"finish_package: CHANGELOG.md has no section for {version}")
    items = [line[2:] for line in section.group(1).splitlines() if line.startswith("- ")]
    bullets = "".join(textwrap.fill(item, 80, initial_indent="  * ", subsequent_indent="    ") + "\n"
                      for item in items)
    stamp = email.utils.formatdate(date, usegmt=False).replace("-0000", "+0000")
    return (f"{package} ({version}) unstable; urgency=medium\n\n{bullets}\n"
            f" -- {maintainer}  {stamp}\n").encode()


def main() -> None:
    parser = argparse.ArgumentParser()
    for option in ("--root", "--package", "--version", "--maintainer", "--source-dir"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    root, sources = pathlib.Path(args.root), pathlib.Path(args.source_dir)

    for page in sorted((root / "usr/share/man").glob("man*/*.[1-9]")):
        write(page.with_name(page.name + ".gz"), compressed(page.read_bytes()))
        page.unlink()

    doc = root / "usr/share/doc" / args.package
    write(doc / "copyright", copyright_file((sources / "LICENSE").read_text()))
    changes = (sources / "CHANGELOG.md").read_text(encoding="utf-8")
    write(doc / "changelog.gz", compressed(changelog(args.package, args.version, args.maintainer,
                                                     changes, source_date(sources))))


if __name__ == "__main__":
    main()
