#!/usr/bin/env bash
# The Debian package as a user meets it: built by cpack from this build, unpacked with dpkg -x
# into a throw-away root, and checked there: control fields, ownership and modes, every file in
# its place, the copyright file and changelog, which program links which licence, lintian, the
# launcher entry and the AppStream metadata valid and in English with German translations, and
# the installed toolchain enlarging pictures as an ordinary user without writing anything into
# the installed tree.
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
debs=("$work"/package/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package, cpack made: ${debs[*]}"
deb=${debs[0]}
# The program's version with the package's Debian revision.
package_version=$(dpkg-deb -f "$deb" Version)
case $package_version in
"$version"-[1-9]*) ;;
*) fail "version $package_version is not $version-<revision>" ;;
esac
[ "$(basename "$deb")" = "skalora_${package_version}_amd64.deb" ] || fail "file name $(basename "$deb")"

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

# English for Debian and the software centres; German comes as their translations.
# sed reads to the end: head would leave dpkg-deb writing into a closed pipe, and pipefail
# would then end the test at random.
synopsis=$(dpkg-deb -f "$deb" Description | sed -n 1p)
echo "Description: $synopsis"
grep -q "enlarge" <<<"$synopsis" || fail "the description's synopsis is not the English one"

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
  zcat "$man" | grep '^\.TH' >/dev/null || fail "$command.1.gz is no roff page"
done

echo "== Copyright file and changelog"
doc=$root/usr/share/doc/skalora
[ "$(head -n 1 "$doc/copyright")" = \
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "copyright is not in the machine-readable format"
grep -qx "License: GPL-2+" "$doc/copyright" || fail "copyright names no GPL-2+ licence"
grep -qx "Files: plugins/nnedi3/weights/\*" "$doc/copyright" || fail "copyright does not cover the weights"
changelog=$doc/changelog.Debian.gz
[ -f "$changelog" ] || fail "no changelog.Debian.gz"
# gzip -9n: no file name and no time in the header (flags byte 0, time bytes 0), most compression.
[ "$(od -An -tu1 -j3 -N5 "$changelog" | tr -s ' ')" = " 0 0 0 0 0" ] ||
  fail "changelog.Debian.gz carries a name or a time"
[ "$(od -An -tu1 -j8 -N1 "$changelog" | tr -d ' ')" = 2 ] || fail "changelog.Debian.gz is not gzip -9"
zcat "$changelog" >"$work/changelog"
changelog_version=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
[ "$changelog_version" = "$package_version" ] ||
  fail "changelog's latest entry is $changelog_version, the package is $package_version"

echo "== Licences of the linked libraries"
# libemf2svg allows version 2 of the GPL only, Highway (Apache-2.0) only beside version 3: only
# emf-to-svg may link libemf2svg, and it nothing of Highway's, Qt's or the other libraries'.
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
while IFS= read -r -d '' file; do
  [ "$(od -An -c -N4 "$file" | tr -d ' ')" = "177ELF" ] || continue
  libraries=$(needed "$file")
  case ${file#"$lib"/} in
  data/emf-to-svg)
    grep -q '^libemf2svg\.' <<<"$libraries" || fail "emf-to-svg does not link libemf2svg"
    others=$(grep -Ev '^(libemf2svg|libstdc\+\+|libm|libgcc_s|libc)\.so' <<<"$libraries" || true)
    [ -z "$others" ] || fail "emf-to-svg links more than libemf2svg: $others"
    ;;
  *)
    ! grep -q '^libemf2svg\.' <<<"$libraries" || fail "${file#"$lib"/} links libemf2svg"
    ;;
  esac
done < <(find "$lib" -type f -print0)

echo "== lintian"
# lintian -I --pedantic shows every hint. Errors, warnings and hardening hints of any kind fail;
# so does any other hint not named here, each with why it is fine:
#   executable-in-usr-lib (experimental, shown only when asked): the programs in
#     /usr/lib/skalora are found beside their data/ folder; /usr/bin holds links to them.
#   unused-override: an override of the package's (usr/share/lintian/overrides/skalora) that a
#     build no longer needs, such as initial-upload-closes-no-bugs once the changelog has a
#     second entry.
# The package's overrides may silence only the hints that file explains; none of them is a
# hardening hint.
overrides=$root/usr/share/lintian/overrides/skalora
overridden=$(grep -v '^#' "$overrides" | sed -n 's/^skalora: \([a-z0-9-]*\).*/\1/p' | sort -u)
[ "$overridden" = $'initial-upload-closes-no-bugs\nspelling-error-in-binary' ] ||
  fail "the package overrides other lintian hints: $overridden"
# lintian refuses nothing as root but says so on every run.
lintian_out=$(lintian -I --pedantic --fail-on none "$deb" 2>&1 | grep -v '^running with root privileges' || true)
echo "${lintian_out:-(lintian: no hints)}"
bad=$(grep -E '^[EW]: |hardening' <<<"$lintian_out" || true)
[ -z "$bad" ] || fail "lintian:"$'\n'"$bad"
unexpected=$(grep -Ev '^[IPX]: skalora: (executable-in-usr-lib|unused-override) ' <<<"$lintian_out" |
  grep -v '^$' || true)
[ -z "$unexpected" ] || fail "lintian hints nobody has judged:"$'\n'"$unexpected"

echo "== Launcher entry, icon and AppStream metadata"
desktop=$root/usr/share/applications/skalora.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
grep -qx 'Exec=skalora %f' "$desktop" || fail "Exec line"
grep -q '^MimeType=.*image/png;.*image/jpeg;' "$desktop" || fail "MimeType line"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no hicolor icon $icon"
for key in GenericName Comment; do
  grep -q "^$key=" "$desktop" && grep -q "^$key\[de\]=" "$desktop" ||
    fail "the launcher entry lacks $key in English or German"
done
metainfo=("$root"/usr/share/metainfo/*.metainfo.xml)
appstreamcli validate --no-net "${metainfo[@]}" || fail "appstreamcli validate"
grep -q '<summary xml:lang="de">' "${metainfo[@]}" || fail "the AppStream summary has no German"
grep -q '<p xml:lang="de">' "${metainfo[@]}" || fail "the AppStream description has no German"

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
