#!/usr/bin/env bash
# The installer in a fresh 64-bit Wine prefix, as a user of 64-bit Windows has it: /S installs
# without questions into the user's own folder; both programs, both WIC decoders and the readme
# and licences land there, the decoders registered for the user with the .rbm type, and a
# Start-menu entry in Japanese; a WIC client of each bitness opens an RBM photograph with exactly
# the pixels of the installed rbm2bmp.exe's BMP file, and other formats as themselves; the
# installed rbmconv.exe converts a file into its folder; and /S uninstalls every file and key of
# ours, leaving the folder only for the user's BMP file. Then the same into a folder of one's own
# (/D=), which goes with the uninstall once it holds nothing else; and on a 32-bit Windows in
# English: the 32-bit decoder alone, an English Start-menu entry.
#   installer_test.sh SETUP_EXE RBMDRIVE WIC_CLIENT32 WIC_CLIENT64 RBM_ENCODE WORKDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
setup=$(realpath "$1") driver=$(realpath "$2") client32=$(realpath "$3") client64=$(realpath "$4")
encoder=$(realpath "$5") work=$(realpath -m "$6")

export WINE_ENV_ARCH=win64
source "$here/../../tools/wine-env.sh"
rm -f "$WINEPREFIX/.rbmconv-prefix"  # a fresh prefix: nothing of an earlier test in it
rm -rf "$work"
mkdir -p "$work/pictures"
cd "$work"
wine_env_start

source "$here/../check.sh"
windows_env() { wine cmd /c echo "%$1%" | tr -d '\r'; }
reg_value() {  # reg_value VIEW KEY [NAME]: VIEW is /reg:32 or /reg:64; the default value without NAME
  local which=(/ve)
  [ -z "${3:-}" ] || which=(/v "$3")
  wine reg query "$2" "${which[@]}" "$1" 2>/dev/null | tr -d '\r' | LC_ALL=C sed -n 's/^    .*REG_[A-Z_]*    //p'
}
reg_key() { wine reg query "$2" "$1" >/dev/null 2>&1 && echo there || echo gone; }
# Waits (up to 2 minutes, for a busy machine) for the uninstaller, which runs on from a copy of
# itself once the one started has ended.
wait_until_gone() { for _ in $(seq 1200); do [ -e "$1" ] || return 0; sleep 0.1; done; }

decoder='{F6A68152-7E3B-4D6D-8BA3-83E2204268DE}'
ours=("HKCU\\Software\\Classes\\CLSID\\$decoder"
  "HKCU\\Software\\Classes\\CLSID\\{7ED96837-96F0-4812-B211-F13C24117ED3}\\Instance\\$decoder"
  'HKCU\Software\Classes\.rbm' 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\rbmconv')
check_nothing_of_ours() {  # check_nothing_of_ours WHEN
  local key view
  for key in "${ours[@]}"; do
    for view in /reg:32 /reg:64; do check "$1: $key ($view)" gone "$(reg_key "$view" "$key")"; done
  done
}
check_nothing_of_ours "before installing"

status=0
wine "$setup" /S || status=$?
check "silent install: exit status" 0 "$status"
folder_windows="$(windows_env LOCALAPPDATA)\\Programs\\rbmconv"
folder=$(winepath -u "$folder_windows")
check "installed files" "LICENSE.txt THIRD-PARTY-NOTICES.txt rbm2bmp.exe rbm_wic32.dll rbm_wic64.dll rbmconv.exe uninstall.exe はじめにお読みください.txt" \
  "$(cd "$folder" && LC_ALL=C ls | tr '\n' ' ' | sed 's/ $//')"
menu=$(winepath -u "$(windows_env APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs")
check "the Start-menu entry, in Japanese" yes "$([ -f "$menu/rbmconv（RBM → BMP 変換）.lnk" ] && echo yes)"
# Windows keeps the 32-bit programs' classes apart (HKCU\Software\Classes\Wow6432Node\CLSID);
# Wine keeps one set for both, where the 64-bit decoder, registered last, has the entry.
check "the decoder registered for the user" "$folder_windows\\rbm_wic64.dll" \
  "$(reg_value /reg:64 "HKCU\\Software\\Classes\\CLSID\\$decoder\\InprocServer32")"
check ".rbm is a picture for the user" image "$(reg_value /reg:64 'HKCU\Software\Classes\.rbm' PerceivedType)"
check "in the list of installed programs" "rbmconv @VERSION@" \
  "$(reg_value /reg:64 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\rbmconv' DisplayName | sed 's/[0-9][0-9.]*$/@VERSION@/')"

# Windows looks up COM classes below HKCU\Software\Classes before HKLM's; Wine reads HKLM's alone.
# A copy of the user's registration below HKLM stands in for that, for the 64-bit WIC client; the
# installed 32-bit decoder is registered for all users for the 32-bit one (see above).
for key in "CLSID\\$decoder" "CLSID\\{7ED96837-96F0-4812-B211-F13C24117ED3}\\Instance\\$decoder"; do
  wine reg export "HKEY_CURRENT_USER\\Software\\Classes\\$key" user.reg /y >/dev/null
  iconv -f UTF-16 -t UTF-8 user.reg | sed 's/HKEY_CURRENT_USER/HKEY_LOCAL_MACHINE/' |
    iconv -f UTF-8 -t UTF-16 >machine.reg
  wine reg import machine.reg /reg:64 >/dev/null 2>&1
done
wine 'C:\windows\syswow64\regsvr32.exe' /s "$folder_windows\\rbm_wic32.dll"

convert /usr/share/wallpapers/Path/contents/images/2560x1600.jpg -strip -resize 333x222! \
  -depth 8 pictures/photo.ppm
wine "$encoder" pictures/photo.ppm pictures/photo.rbm
convert pictures/photo.ppm pictures/other.png
convert pictures/photo.ppm -quality 90 pictures/other.jpg
convert pictures/photo.ppm BMP3:pictures/other.bmp
convert pictures/photo.ppm pictures/other.gif
wine "$folder/rbm2bmp.exe" -q -o rbm2bmp pictures/photo.rbm
for bits in 32 64; do
  client=client$bits
  mkdir "wic$bits"
  status=0
  (cd pictures && wine "${!client}" --bmp 'Z:'"${work//\//\\}\\wic$bits" photo.rbm other.png other.jpg other.bmp other.gif) \
    >"client$bits.txt" || status=$?
  check "$bits-bit WIC client: its checks" 0 "$status"
  check "$bits-bit WIC client: the installed decoder, and other formats as themselves" "photo.rbm: rbm 333x222
other.png: png 333x222
other.jpg: jpeg 333x222
other.bmp: bmp 333x222
other.gif: gif 333x222" "$(tr -d '\r' <"client$bits.txt")"
  check "$bits-bit WIC client: rbm2bmp's pixels" same "$(cmp -s rbm2bmp/photo.bmp "wic$bits/photo.bmp" && echo same)"
done
wine 'C:\windows\syswow64\regsvr32.exe' /s /u "$folder_windows\\rbm_wic32.dll"
wine reg delete "HKLM\\Software\\Classes\\CLSID\\$decoder" /f /reg:64 >/dev/null
wine reg delete "HKLM\\Software\\Classes\\CLSID\\{7ED96837-96F0-4812-B211-F13C24117ED3}\\Instance\\$decoder" /f /reg:64 >/dev/null

# The installed rbmconv.exe, driven through its window: the BMP file lands in its own folder.
cat >scenario.txt <<SCENARIO
mkdir 写真
rbm 写真\\表紙.rbm 7 3
start $folder_windows\\rbmconv.exe 写真
click start
choose @写真 表紙.rbm
message rbmconv 変換終了しました。
ok
idle
same-bmp $folder_windows\\表紙.bmp 写真\\表紙.rbm
close
exit 0
SCENARIO
status=0
wine "$driver" scenario.txt || status=$?
check "rbmconv.exe converts into the folder it was installed in" 0 "$status"

status=0
wine "$folder/uninstall.exe" /S || status=$?
wait_until_gone "$folder/uninstall.exe"
check "silent uninstall: exit status" 0 "$status"
check "uninstalled: the user's BMP file alone is left" 表紙.bmp "$(ls "$folder")"
check "uninstalled: the Start-menu entry" "" "$(ls "$menu" | grep rbmconv || true)"
check_nothing_of_ours "uninstalled"

# Into a folder of the user's choosing, which goes as a whole with nothing of the user's in it.
status=0
wine "$setup" /S '/D=C:\ツール\rbmconv' || status=$?
check "install into C:\\ツール\\rbmconv" 0 "$status"
elsewhere=$(winepath -u 'C:\ツール\rbmconv')
check "there" yes "$([ -f "$elsewhere/rbmconv.exe" ] && echo yes)"
wine "$elsewhere/uninstall.exe" /S
wait_until_gone "$elsewhere/uninstall.exe"
check "uninstalled: the folder of its own is gone" gone "$([ -e "$elsewhere" ] && echo there || echo gone)"
check_nothing_of_ours "uninstalled again"

# A 32-bit Windows in English, in a prefix of its own.
wine_env_stop
export WINEPREFIX="$work/prefix32" WINEARCH=win32 LANG=C.UTF-8 LC_ALL=C.UTF-8
wine wineboot --init >/dev/null 2>&1
status=0
wine "$setup" /S || status=$?
check "32-bit Windows: silent install" 0 "$status"
folder_windows="$(windows_env LOCALAPPDATA)\\Programs\\rbmconv"
folder=$(winepath -u "$folder_windows")
check "32-bit Windows: the 32-bit decoder alone" "rbm_wic32.dll" "$(cd "$folder" && ls ./*.dll | sed 's|^\./||')"
check "32-bit Windows: registered" "$folder_windows\\rbm_wic32.dll" \
  "$(reg_value /reg:32 "HKCU\\Software\\Classes\\CLSID\\$decoder\\InprocServer32")"
menu=$(winepath -u "$(windows_env APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs")
check "32-bit Windows: the Start-menu entry, in English" yes "$([ -f "$menu/rbmconv (RBM to BMP).lnk" ] && echo yes)"
wine "$folder/uninstall.exe" /S
wait_until_gone "$folder/uninstall.exe"
check "32-bit Windows: uninstalled" gone "$([ -e "$folder" ] && echo there || echo gone)"
check "32-bit Windows: no key of ours" gone "$(reg_key /reg:32 "HKCU\\Software\\Classes\\CLSID\\$decoder")"
wineserver -k
exit $((failures > 0))
