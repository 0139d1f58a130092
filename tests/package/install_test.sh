#!/usr/bin/env bash
# `cmake --install` of this build into a staging DESTDIR under a prefix with a space in it:
# every file lands in its place, the menu entry starts the installed program by its path,
# the installed command-line program runs, no installed text names the build folder, and
# the versions in the shipped files are the project's. Installed without DESTDIR, it also
# rebuilds the file type database.
# Arguments: the build folder, the source folder, the project's version, whether the
# desktop program is built (1 or 0).
set -euo pipefail
build=$(realpath "$1")
source_dir=$(realpath "$2")
version=$3
desktop=$4
source "$(dirname "$0")/cli_help.sh"
make_test_home

prefix="/opt/page warden"
DESTDIR="$work/stage" cmake --install "$build" --prefix "$prefix" >"$work/install.log"
root="$work/stage$prefix"
cp "$build/install_manifest.txt" "$work/stage-manifest.txt"

expect_file() {  # PATH under the prefix
  if [ ! -f "$root/$1" ]; then
    echo "not installed: $1" >&2
    failures=$((failures + 1))
  fi
}
expected=(
  bin/pagewarden-cli
  share/man/man1/pagewarden-cli.1.gz
  share/bash-completion/completions/pagewarden-cli
  share/doc/pagewarden/copyright
  share/doc/pagewarden/changelog.gz
)
if [ "$desktop" = 1 ]; then
  expected+=(
    bin/pagewarden
    share/man/man1/pagewarden.1.gz
    share/applications/org.example.pagewarden.desktop
    share/mime/packages/pagewarden-mime.xml
    share/metainfo/org.example.pagewarden.metainfo.xml
  )
  if [ -f "$source_dir/resources/icons/pagewarden.svg" ]; then
    expected+=(share/icons/hicolor/scalable/apps/pagewarden.svg)
    for size in 16 22 24 32 48 64 128 256; do
      expected+=("share/icons/hicolor/${size}x${size}/apps/pagewarden.png")
    done
  fi
fi
for file in "${expected[@]}"; do
  expect_file "$file"
done
[ "$failures" -eq 0 ] || exit 1
expect_equal "installed files" "$(printf '%s\n' "${expected[@]}" | sort)" \
  "$(cd "$root" && find . -type f | sed 's|^\./||' | sort)"

[ -x "$root/bin/pagewarden-cli" ] || expect_equal "pagewarden-cli is executable" yes no
expect_equal "installed pagewarden-cli --version" "pagewarden-cli $version" \
  "$("$root/bin/pagewarden-cli" --version)"
for page in "$root"/share/man/man1/*.gz; do
  expect_equal "version in $(basename "$page")" "\"Pagewarden $version\"" \
    "$(zcat "$page" | sed -n 's/^\.TH .*\("Pagewarden [^"]*"\).*/\1/p')"
done
expect_equal "changelog version" "pagewarden ($version)" \
  "$(zcat "$root/share/doc/pagewarden/changelog.gz" | head -1 | cut -d' ' -f1-2)"

if [ "$desktop" = 1 ]; then
  entry="$root/share/applications/org.example.pagewarden.desktop"
  expect_equal "Exec of the menu entry" "Exec=\"$prefix/bin/pagewarden\" %F" \
    "$(grep '^Exec=' "$entry")"
  expect_equal "newest release in the metainfo" "$version" \
    "$(grep -o '<release version="[^"]*"' -m1 \
      "$root/share/metainfo/org.example.pagewarden.metainfo.xml" | cut -d'"' -f2)"
  # Each screenshot the metainfo names is one of the project's pictures.
  for image in $(grep -o '<image[^>]*>[^<]*' \
      "$root/share/metainfo/org.example.pagewarden.metainfo.xml" | sed 's/.*>//'); do
    [ -f "$source_dir/docs/screenshots/$(basename "$image")" ] ||
      expect_equal "screenshot $image in docs/screenshots" present missing
  done
  for picture in "$root"/share/icons/hicolor/*x*/apps/pagewarden.png; do
    size=$(basename "$(dirname "$(dirname "$picture")")")
    # A PNG's width and height are the big-endian words at bytes 16 and 20.
    expect_equal "size of $size/pagewarden.png" "${size%x*} ${size#*x}" \
      "$(od -An -tu1 -j16 -N8 "$picture" |
        awk '{print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8}')"
  done
  # Installed onto the system itself (no DESTDIR), the type database is rebuilt at once.
  cmake --install "$build" --prefix "$work/direct" >"$work/install-direct.log"
  grep -q '^50:application/x-vigilon-document:\*\.vgl$' "$work/direct/share/mime/globs2" ||
    expect_equal "pages type in the rebuilt database" known unknown
  # The manifest lists the menu entry, so removing what it names removes the entry too.
  grep -qxF "$prefix/share/applications/org.example.pagewarden.desktop" \
    "$work/stage-manifest.txt" || expect_equal "menu entry in the manifest" listed missing
fi

# Text files only: a debug build's programs name it in their debugging information.
while IFS= read -r -d '' file; do
  if ! head -c 4 "$file" | grep -q $'^\x7fELF' && grep -qaF "$build" "$file"; then
    echo "names the build folder: ${file#"$root/"}" >&2
    failures=$((failures + 1))
  fi
done < <(find "$root" -type f -print0)

exit $((failures > 0))
