"""Makes the Windows installer rbmconv-VERSION-setup.exe with NSIS (windows/installer.nsi): the
programs, both WIC decoders, the icon, the readme and the licences are laid out in a folder, each
dated SOURCE_DATE_EPOCH (else the last commit's time), which NSIS records, and makensis packs
them; with the same inputs and date the installer has the same bytes.

  make_win32_installer.py --version V --readme TXT --license FILE --notices COPYRIGHT... --icon ICO
                          --strip32 STRIP --strip64 STRIP --output EXE
                          rbmconv.exe rbm2bmp.exe rbm_wic32.dll rbm_wic64.dll
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import tempfile

from source_date import source_date
from win32_files import NOTICES_NAME, README_NAME, notices, stripped, windows_text


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True)
    parser.add_argument("--readme", type=pathlib.Path, required=True)
    parser.add_argument("--license", type=pathlib.Path, required=True)
    parser.add_argument("--notices", type=pathlib.Path, nargs="+", required=True)
    parser.add_argument("--icon", type=pathlib.Path, required=True)
    parser.add_argument("--strip32", required=True, help="strip of the 32-bit toolchain")
    parser.add_argument("--strip64", required=True, help="strip of the 64-bit toolchain")
    parser.add_argument("--output", type=pathlib.Path, required=True)
    parser.add_argument("programs", type=pathlib.Path, nargs=4)
    args = parser.parse_args()

    date = source_date(args.license.parent)
    script = pathlib.Path(__file__).parent / "windows" / "installer.nsi"
    readme = args.readme.read_text(encoding="utf-8").replace("@VERSION@", args.version)
    with tempfile.TemporaryDirectory() as folder:
        files = pathlib.Path(folder)
        for program in args.programs:
            strip = args.strip64 if program.name == "rbm_wic64.dll" else args.strip32
            (files / program.name).write_bytes(stripped(program, strip, date))
        (files / README_NAME).write_bytes(windows_text(readme, "cp932"))
        (files / "LICENSE.txt").write_bytes(
            windows_text(args.license.read_text(encoding="utf-8"), "ascii"))
        (files / NOTICES_NAME).write_bytes(notices(args.notices))
        shutil.copyfile(args.icon, files / "rbmconv.ico")
        for path in files.iterdir():
            os.utime(path, (date, date))
        result = subprocess.run(
            ["makensis", "-V2", "-INPUTCHARSET", "UTF8", f"-DVERSION={args.version}",
             f"-DFILES={files}", f"-DOUTFILE={args.output.resolve()}", str(script)],
            capture_output=True, text=True)
        if result.returncode != 0:
            raise SystemExit(f"makensis failed:\n{result.stdout}{result.stderr}")


if __name__ == "__main__":
    main()
