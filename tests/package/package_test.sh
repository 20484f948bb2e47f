#!/usr/bin/env bash
# The Debian package as a user meets it: built by cpack from this build, unpacked with dpkg -x
# into a throw-away root, and checked there: control fields, ownership and modes, every file in
# its place, the launcher entry and the AppStream metadata valid, and the installed toolchain
# enlarging pictures as an ordinary user without writing anything into the installed tree.
# usage: package_test.sh <build dir> <cpack> <version> <folder of test pictures>
set -euo pipefail
build=$1 cpack=$2 version=$3 pictures=$4

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work=$(mktemp -d)
# The unpacked tree is made read-only below; it must become writable again to be removed.
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
# The ordinary user who runs the program must reach the unpacked tree.
chmod 755 "$work"

echo "== Building the package"
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  fail "cpack -G DEB failed"
fi
deb=$work/package/skalora_${version}_amd64.deb
[ -f "$deb" ] || fail "expected $(basename "$deb"), cpack made: $(cd "$work/package" && ls -- *.deb)"

echo "== Control fields"
[ "$(dpkg-deb -f "$deb" Package)" = skalora ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "architecture"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# Libraries found by dpkg-shlibdeps in the executables and the plug-ins, and the Qt parts that
# are loaded at run time and therefore named by hand.
depended=$(sed 's/ ([^)]*)//g; s/, /\n/g' <<<"$depends")
for needed in libc6 libstdc++6 libqt6core6 libqt6widgets6 libpng16-16 libhwy1 \
  qt6-qpa-plugins qt6-translations-l10n; do
  grep -qxF "$needed" <<<"$depended" || fail "Depends lacks $needed"
done

echo "== Ownership and modes"
# Every entry is root's and nothing but links is writable by group or others.
bad=$(dpkg-deb -c "$deb" | awk '$2 != "root/root" || ($1 !~ /^l/ && ($1 ~ /^.....w/ || $1 ~ /^........w/))')
[ -z "$bad" ] || fail "entries with a wrong owner or mode:"$'\n'"$bad"

echo "== Layout"
root=$work/root
dpkg -x "$deb" "$root"
lib=$root/usr/lib/skalora
commands=(skalora skalora-cli)
for command in "${commands[@]}"; do
  [ -L "$root/usr/bin/$command" ] || fail "/usr/bin/$command is not a link"
  [ "$(readlink "$root/usr/bin/$command")" = "../lib/skalora/$command" ] ||
    fail "/usr/bin/$command points to $(readlink "$root/usr/bin/$command")"
  [ -x "$lib/$command" ] || fail "/usr/lib/skalora/$command is not executable"
done
for tool in avs2pipemod picture-info emf-to-svg; do
  [ -x "$lib/data/$tool" ] || fail "data/$tool is not executable"
done
# The program folder holds exactly the toolchain: nothing a build or a test left behind.
expected=$(printf '%s\n' "${commands[@]}" data/avs2pipemod data/avisynth.so data/nnedi3.so \
  data/aWarpSharp.so data/skalora-nnedi3.weights data/picture-info data/emf-to-svg | sort)
found=$(cd "$lib" && find . -type f -printf '%P\n' | sort)
[ "$found" = "$expected" ] || fail "program folder differs:"$'\n'"$(diff <(echo "$expected") <(echo "$found"))"
for command in "${commands[@]}"; do
  man=$root/usr/share/man/man1/$command.1.gz
  [ -f "$man" ] || fail "no man page $command.1.gz"
  zcat "$man" | grep -q '^\.TH' || fail "$command.1.gz is no roff page"
done

echo "== Launcher entry, icon and AppStream metadata"
desktop=$root/usr/share/applications/skalora.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
grep -qx 'Exec=skalora %f' "$desktop" || fail "Exec line"
grep -q '^MimeType=.*image/png;.*image/jpeg;' "$desktop" || fail "MimeType line"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no hicolor icon $icon"
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml || fail "appstreamcli validate"

echo "== Running the installed toolchain as an ordinary user"
# CI runs as root, who may write anywhere: the run is made as nobody. An ordinary user running
# this test cannot write into the tree a package installs either, so it is made read-only.
run=$work/run
mkdir -p "$run/tmp" "$run/in" "$run/out"
cp "$pictures/photo.jpg" "$pictures/drawing.png" "$run/in/"
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  chown -R nobody:nogroup "$run"
else
  as_user=()
  chmod -R a-w "$root"
fi
# A clean environment as a login would give: no XDG_RUNTIME_DIR of the caller, a private TMPDIR.
user_env=(env -i PATH=/usr/bin:/bin HOME="$run" TMPDIR="$run/tmp" LANG=C.UTF-8)
before=$(cd "$root" && find . -printf '%p %s %m %T@\n' | sort)

# Width and height from a PNG's header chunk.
png_size() {
  [ "$(od -An -c -j1 -N3 "$1" | tr -d ' ')" = PNG ] || fail "$1 is not a PNG"
  od -An -tu1 -j16 -N8 "$1" | awk '{printf "%dx%d\n", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}'
}
expect_png() {
  [ -f "$1" ] || fail "no output $1"
  [ "$(png_size "$1")" = "$2" ] || fail "$1 is $(png_size "$1"), expected $2"
  echo "ok: $(basename "$1") $2"
}

# The installed command as a user calls it: through /usr/bin, one photograph at x4 with the
# result beside it, then a folder of two pictures, two at a time, into a new output folder.
cli=$root/usr/bin/skalora-cli
"${as_user[@]}" "${user_env[@]}" "$cli" --version || fail "skalora-cli --version"
"${as_user[@]}" "${user_env[@]}" "$cli" -s 4 "$run/in/photo.jpg" || fail "skalora-cli -s 4 photo.jpg"
expect_png "$run/in/photo_256x192.png" 256x192
mkdir "$run/folder"
mv "$run/in/photo.jpg" "$run/in/drawing.png" "$run/folder/"
[ "$(id -u)" -ne 0 ] || chown -R nobody:nogroup "$run/folder"
"${as_user[@]}" "${user_env[@]}" "$cli" -j 2 -s 2 -o "$run/out/batch/" "$run/folder/" ||
  fail "skalora-cli -j 2 -o out/ folder/"
expect_png "$run/out/batch/photo_128x96.png" 128x96
expect_png "$run/out/batch/drawing_80x60.png" 80x60
# Each job's scratch folder went with it.
[ -z "$(ls -A "$run/tmp")" ] || fail "scratch left behind: $(ls -A "$run/tmp")"

after=$(cd "$root" && find . -printf '%p %s %m %T@\n' | sort)
[ "$before" = "$after" ] || fail "the run changed the installed tree:"$'\n'"$(diff <(echo "$before") <(echo "$after"))"
echo "package test passed: $(basename "$deb")"
