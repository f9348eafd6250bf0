"""The files that the Windows zip and the installer both hold, made the same way for both: the
programs stripped, the readme and the licences as Notepad on a Japanese Windows shows them best.
"""
import os
import pathlib
import subprocess
import tempfile

README_NAME = "はじめにお読みください.txt"
NOTICES_NAME = "THIRD-PARTY-NOTICES.txt"


def windows_text(text: str, encoding: str) -> bytes:
    """Text with CRLF line ends, in `encoding` ("utf-8-sig": UTF-8 that Notepad recognises)."""
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode(encoding)


def stripped(program: pathlib.Path, strip: str, date: int) -> bytes:
    """The program without debugging sections; strip writes the date into its header."""
    with tempfile.TemporaryDirectory() as folder:
        output = pathlib.Path(folder) / program.name
        subprocess.run([strip, "-o", str(output), str(program)], check=True,
                       env={**os.environ, "SOURCE_DATE_EPOCH": str(date)})
        return output.read_bytes()


def notices(copyright_files: list[pathlib.Path]) -> bytes:
    """The licence notices of what the programs contain besides our own code: Debian's copyright
    files of the MinGW-w64 runtime and winpthreads, GCC's runtime libraries and zlib, one after
    the other, each under the name of the package that ships it."""
    parts = ["The programs and DLLs of rbmconv contain, linked in statically, parts of the"
             " following software. Their licences follow, as Debian ships them.\n"]
    for path in copyright_files:
        package = path.parent.name
        parts.append(f"\n{'=' * 78}\n{package}\n{'=' * 78}\n\n{path.read_text(encoding='utf-8')}")
    return windows_text("".join(parts), "utf-8-sig")
