#!/usr/bin/env bash
# Makes the Debian package from a built tree and checks it as a user's system meets it: lintian,
# the desktop entry and AppStream validators, the package's fields and files, its dependencies
# resolved by apt (simulated), and the program unpacked into a scratch root, whose window the
# shell's window test drives. The machine's own package set is not changed; the scratch root and
# the package are removed at the end.
#
#   package_e2e.sh <build folder>
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=wait_limit.sh
source "$here/wait_limit.sh"

build=$(cd "${1:?usage: package_e2e.sh <build folder>}" && pwd)
source_dir=$(cd "$here/../.." && pwd)

for tool in cpack dpkg-deb dpkg lintian desktop-file-validate appstreamcli apt-get jq objdump python3; do
    command -v "$tool" >/dev/null 2>&1 || { echo "FAIL - $tool is missing (scripts/bootstrap installs it)"; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/lumetra-package-XXXXXX")
trap 'remove_test_folder "$work"' EXIT
trap 'echo "FAIL - stopped at line $LINENO: $BASH_COMMAND"' ERR

# shellcheck source=checks.sh
source "$here/checks.sh"
passes() { # passes <description> <command...>: the command succeeds; its output is shown either way
    local description=$1 output status=0
    shift
    output=$("$@" 2>&1) || status=$?
    [ -n "$output" ] && sed 's/^/       /' <<<"$output"
    check "$description" "exit status $status" "exit status 0"
}

identity() { jq -r "$1" "$source_dir/app-config/app.json"; }
name=$(identity .package.shortName)
version=$(identity .version)
identifier=$(identity .identifier)

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
    echo "FAIL - cpack could not make the package:"
    cat "$work/cpack.log"
    exit 1
fi
mapfile -t made < <(find "$work/out" -maxdepth 1 -name '*.deb')
check "cpack made one package" "${#made[@]}" "1"
deb=${made[0]:?}
check "the package's file name" "$(basename "$deb")" "${name}_${version}_$(dpkg --print-architecture).deb"
dpkg-deb -I "$deb"
dpkg-deb -c "$deb"

field() { dpkg-deb -f "$deb" "$1"; }
check "Package" "$(field Package)" "$name"
check "Version" "$(field Version)" "$version"
check "Architecture" "$(field Architecture)" "$(dpkg --print-architecture)"
check "the description's synopsis is the package description" "$(field Description | head -n 1)" \
    "$(identity .package.description)"
check "the long description is the English one, paragraph for paragraph" "$(field Description | sed -n '2,$p')" \
    "$(sed 's/^$/./; s/^/ /' "$source_dir/app-config/linux/description.txt")"
check "Maintainer is a name and an address" "$(field Maintainer | grep -c -E '^[^<>]+ <[^<>@ ]+@[^<> ]+>$' || true)" "1"
check "Section" "$(field Section)" "devel"
check "Homepage is the page's home page link" "$(field Homepage)" \
    "$(sed -n 's/.*"VITE_LUMETRA_HOMEPAGE_URL", "\(https:[^"]*\)".*/\1/p' "$source_dir/frontend/src/constants.ts")"

expected_files=$(sort <<FILES
./usr/bin/$name
./usr/share/applications/$identifier.desktop
./usr/share/doc/$name/changelog.gz
./usr/share/doc/$name/copyright
./usr/share/icons/hicolor/128x128/apps/$identifier.png
./usr/share/icons/hicolor/256x256/apps/$identifier.png
./usr/share/icons/hicolor/32x32/apps/$identifier.png
./usr/share/man/man1/$name.1.gz
./usr/share/metainfo/$identifier.metainfo.xml
FILES
)
check "the package's files" "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)" "$expected_files"
check "everything belongs to root" "$(dpkg-deb -c "$deb" | awk '$2 != "root/root"' | wc -l)" "0"

root=$work/root
dpkg-deb -x "$deb" "$root"
program=$root/usr/bin/$name

# Every library the program loads comes from a package that Depends names (dpkg-shlibdeps' work).
depended=$(field Depends | tr ',|' '\n\n' | sed 's/^ *//; s/[ (].*//')
unlisted=()
for library in $(objdump -p "$program" | awk '$1 == "NEEDED" { print $2 }'); do
    owners=$( (dpkg -S "*/$library" 2>/dev/null || true) | cut -d: -f1 | tr ',' '\n' | tr -d ' ' | sort -u)
    listed=false
    for owner in $owners; do
        grep -q -F -x "$owner" <<<"$depended" && listed=true
    done
    $listed || unlisted+=("$library")
done
check "Depends names the package of every library the program needs" "${unlisted[*]}" ""

icon_size() { python3 -c 'import struct, sys; d = open(sys.argv[1], "rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$1"; }
for size in 32x32 128x128 256x256; do
    check "the $size icon is $size pixels" "$(icon_size "$root/usr/share/icons/hicolor/$size/apps/$identifier.png")" "$size"
done
check "the 256x256 icon is the bundle's 128x128@2x image" \
    "$(cmp "$root/usr/share/icons/hicolor/256x256/apps/$identifier.png" "$source_dir/app-config/icons/128x128@2x.png" && echo same)" \
    "same"
check "the changelog's newest entry is this version" \
    "$(gzip -dc "$root/usr/share/doc/$name/changelog.gz" | head -n 1 | cut -d' ' -f1,2)" "$name ($version)"

# Errors and warnings fail; lintian's informational tags are shown.
passes "lintian finds no error or warning" lintian --display-info --fail-on error,warning "$deb"

desktop=$root/usr/share/applications/$identifier.desktop
desktop_key() { sed -n "s/^$1=//p" "$desktop"; }
validation=$(desktop-file-validate "$desktop" 2>&1) && status=0 || status=$?
check "desktop-file-validate accepts the entry without a remark" "$status:$validation" "0:"
check "the entry starts the installed program" "$(desktop_key Exec)" "$name"
check "the entry's icon is the installed icon" "$(desktop_key Icon)" "$identifier"
check "the entry's Korean name" "$(desktop_key 'Name\[ko\]')" "Lumetra 도구"
check "the entry's Korean comment" "$(desktop_key 'Comment\[ko\]')" "$(identity .package.description)"
passes "appstreamcli accepts the metadata" appstreamcli validate --no-net --explain \
    "$root/usr/share/metainfo/$identifier.metainfo.xml"
passes "appstreamcli accepts the installed tree (entry, metadata and icons together)" \
    appstreamcli validate-tree --no-net "$root"

# The dependencies as the archive resolves them for this package (a simulation: nothing is installed).
apt_output=$(apt-get install -s "$deb" 2>&1) && status=0 || status=$?
sed 's/^/       /' <<<"$apt_output" | grep -E '^ *(Inst|E:|The following)' || true
check "apt resolves the package's dependencies" "$status:$(grep -c "^Inst $name " <<<"$apt_output" || true)" "0:1"

# The unpacked program opens its window and answers the page; the window's class must be the one the
# desktop entry names.
if LUMETRA_EXPECTED_WINDOW_CLASS=$(desktop_key StartupWMClass) "$here/shell_e2e.sh" "$program"; then
    echo "ok   - the installed program's window passes the shell's window test"
else
    echo "FAIL - the installed program's window fails the shell's window test"
    failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
