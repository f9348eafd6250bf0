"""Makes the Windows download: the programs, the Japanese readme, the licence, the licence notices
of what the programs contain and a SHA-256 list, in a zip whose bytes depend on its inputs and the
source date alone. The files lie at the top of
the zip, so that Explorer's "extract all" puts them into one folder named after the zip.

  make_win32_zip.py --version V --readme TXT --license FILE --notices COPYRIGHT... --strip STRIP
                    --output ZIP EXE...

The date of every entry, and the time stamp in the programs' headers, is SOURCE_DATE_EPOCH, else
the time of the source tree's last commit. The programs are stripped of their debugging sections.
"""
import argparse
import hashlib
import io
import pathlib
import time
import zipfile

from source_date import source_date
from win32_files import NOTICES_NAME, README_NAME, notices, stripped, windows_text

FILE_ATTRIBUTE_ARCHIVE = 0x20


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True)
    parser.add_argument("--readme", type=pathlib.Path, required=True)
    parser.add_argument("--license", type=pathlib.Path, required=True)
    parser.add_argument("--notices", type=pathlib.Path, nargs="+", required=True)
    parser.add_argument("--strip", required=True, help="the toolchain's strip program")
    parser.add_argument("--output", type=pathlib.Path, required=True)
    parser.add_argument("programs", type=pathlib.Path, nargs="+")
    args = parser.parse_args()

    date = source_date(args.license.parent)
    readme = args.readme.read_text(encoding="utf-8").replace("@VERSION@", args.version)
    files = [(program.name, stripped(program, args.strip, date)) for program in args.programs]
    files.append((README_NAME, windows_text(readme, "cp932")))
    files.append(("LICENSE.txt", windows_text(args.license.read_text(encoding="utf-8"), "ascii")))
    files.append((NOTICES_NAME, notices(args.notices)))
    # The sha256sum format, so that `sha256sum -c SHA256SUMS.txt` checks the unpacked folder; CRLF
    # line ends for Notepad, which sha256sum -c takes as well.
    sums = "".join(f"{hashlib.sha256(data).hexdigest()}  {name}\n" for name, data in files)
    files.append(("SHA256SUMS.txt", windows_text(sums, "utf-8")))

    # Zip times are local times without a zone: the date is written as UTC wherever this runs.
    date_time = time.gmtime(date)[:6]
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, data in files:
            # Names outside ASCII are stored as UTF-8 with the zip's UTF-8 flag set.
            entry = zipfile.ZipInfo(name, date_time)
            entry.create_system = 0  # MS-DOS attributes, as Windows' own zip folders write them
            entry.external_attr = FILE_ATTRIBUTE_ARCHIVE
            entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(entry, data, compresslevel=9)
    args.output.write_bytes(buffer.getvalue())


if __name__ == "__main__":
    main()
