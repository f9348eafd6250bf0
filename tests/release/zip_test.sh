#!/usr/bin/env bash
# The Windows download's files: exactly the expected ones, their SHA-256 list right and with CRLF
# line ends, the readme in code page 932 with CRLF line ends, the licence and the notices of what
# the programs link in, the version, company and copyright in both programs' version information,
# their icon, no DLL needed beyond Windows' own; and its rbm2bmp.exe converting a file under Wine,
# run from the unpacked folder.
#   zip_test.sh ZIP VERSION WINDRES OBJDUMP LICENSE WORKDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
zip=$(realpath "$1") version=$2 windres=$3 objdump=$4 license=$(realpath "$5") work=$(realpath -m "$6")

rm -rf "$work"
mkdir -p "$work/unpacked"
cd "$work/unpacked"
/usr/bin/python3 -m zipfile -e "$zip" .

source "$here/../check.sh"

check "the files" "LICENSE.txt SHA256SUMS.txt THIRD-PARTY-NOTICES.txt rbm2bmp.exe rbmconv.exe はじめにお読みください.txt" \
  "$(LC_ALL=C ls | tr '\n' ' ' | sed 's/ $//')"
check "the SHA-256 list" "rbmconv.exe: OK
rbm2bmp.exe: OK
はじめにお読みください.txt: OK
LICENSE.txt: OK
THIRD-PARTY-NOTICES.txt: OK" "$(sha256sum -c SHA256SUMS.txt 2>&1)"
check "every line of the SHA-256 list ends in CRLF" 5 "$(grep -c $'\r$' SHA256SUMS.txt)"

readme=はじめにお読みください.txt
check "the readme is code page 932" yes "$(iconv -f CP932 -t UTF-8 "$readme" >/dev/null && echo yes)"
check "every line of the readme ends in CRLF" "$(grep -c '' "$readme")" "$(grep -c $'\r$' "$readme")"
check "the readme names the version" "rbmconv $version" "$(iconv -f CP932 -t UTF-8 "$readme" | head -n 1 | tr -d '\r')"
check "the licence, with CRLF line ends" same "$(sed 's/$/\r/' "$license" | cmp -s - LICENSE.txt && echo same)"
for notice in "winpthreads" "GCC RUNTIME LIBRARY EXCEPTION" "Jean-loup Gailly and Mark Adler"; do
  check "the notices: $notice" yes "$(grep -q -i "$notice" THIRD-PARTY-NOTICES.txt && echo yes)"
done

IFS=. read -r major minor patch <<<"$version"
for exe in rbmconv.exe rbm2bmp.exe; do
  info=$("$windres" -i "$exe" -O rc)
  check "$exe: FILEVERSION" 1 "$(grep -c "^ FILEVERSION $major, $minor, $patch, 0$" <<<"$info")"
  check "$exe: FileVersion" 1 "$(grep -c "VALUE \"FileVersion\", \"$version\"" <<<"$info")"
  check "$exe: ProductVersion" 1 "$(grep -c "VALUE \"ProductVersion\", \"$version\"" <<<"$info")"
  check "$exe: CompanyName" 1 "$(grep -c 'VALUE "CompanyName", "the rbmconv authors"' <<<"$info")"
  check "$exe: LegalCopyright" 1 "$(grep -c 'VALUE "LegalCopyright", "Copyright (c) 2026 the rbmconv authors"' <<<"$info")"
  check "$exe: an icon" 1 "$(grep -c 'RT_GROUP_ICON' <<<"$info")"
  # Windows' own DLLs only: none of MinGW's (libstdc++-6.dll, libgcc_s_dw2-1.dll, ...).
  check "$exe: DLLs from Windows alone" "" "$("$objdump" -p "$exe" | grep -i 'DLL Name: lib' || true)"
done

# rbm2bmp.exe from the unpacked folder, as from a command prompt opened there.
source "$here/../../tools/wine-env.sh"
wine_env_start
# A 2 x 2 image: three literal pixels, then a copy of the first; and its BMP file.
printf 'RBMhdr\x02\x00\x02\x00\x10\x11\x12\x13\x21\x22\x23\x31\x32\x33\x20\x00' >"$work/square.rbm"
printf 'BM\x46\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00\x02\x00\x00\x00\x02\x00\x00\x00\x01\x00\x18\x00\x00\x00\x00\x00\x10\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x11\x12\x13\x21\x22\x23\x00\x00\x31\x32\x33\x11\x12\x13\x00\x00' >"$work/expected.bmp"
check "rbm2bmp.exe --version" "rbm2bmp (rbmconv) $version" "$(wine rbm2bmp.exe --version | tr -d '\r')"
wine rbm2bmp.exe -q ..\\square.rbm
check "rbm2bmp.exe converts" same "$(cmp -s "$work/expected.bmp" "$work/square.bmp" && echo same)"
exit $((failures > 0))
