#!/usr/bin/env bash
# Installs a build into a staging folder (DESTDIR) and checks the result as a
# user would meet it; then builds the Debian package from the same build and
# checks its file list and dependencies, and, when they are installed, runs
# appstreamcli on the metainfo and lintian on the package: any error or
# warning of theirs fails the test.
#   install_test.sh BUILD_DIR PREFIX VERSION
set -uo pipefail
export LC_ALL=C
build=$1
prefix=$2
version=$3

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
stage="$work/stage"
root="$stage$prefix"

# What an installation holds, relative to the prefix: nothing more, nothing
# less (no test programs, no libraries, no service stand-in).
if [[ $prefix == /usr ]]; then zsh_dir=share/zsh/vendor-completions; else zsh_dir=share/zsh/site-functions; fi
expected=$(sort <<EOF
bin/kestrel-update
bin/kestrel-update-cli
lib/systemd/user/kestrel-update-watch.service
share/applications/kestrel-update.desktop
share/bash-completion/completions/kestrel-update
share/bash-completion/completions/kestrel-update-cli
share/doc/kestrel-updater/changelog.Debian.gz
share/doc/kestrel-updater/copyright
share/icons/hicolor/scalable/apps/kestrel-update.svg
share/lintian/overrides/kestrel-updater
share/locale/de/LC_MESSAGES/kestrel-updater.mo
share/locale/fr/LC_MESSAGES/kestrel-updater.mo
share/man/man1/kestrel-update-cli.1.gz
share/man/man1/kestrel-update.1.gz
share/metainfo/example.brenntal.kestrel_update.metainfo.xml
$zsh_dir/_kestrel-update
$zsh_dir/_kestrel-update-cli
EOF
)

# --- the staged installation ----------------------------------------------
if ! DESTDIR="$stage" cmake --install "$build" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL: cmake --install"
  exit 1
fi
installed=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
if [[ $installed != "$expected" ]]; then
  fail "installed files differ from the expected ones:"
  diff <(echo "$expected") <(echo "$installed")
fi

# The installed programs run from where they were put, and take nothing from
# the build tree.
for program in kestrel-update-cli kestrel-update; do
  exe="$root/bin/$program"
  out=$("$exe" --version 2>&1) || fail "$program --version exits with $?"
  [[ $out == "$program $version" ]] || fail "$program --version says '$out'"
  # Its texts come from the catalogues installed with it.
  help=$(LANGUAGE=de "$exe" --help 2>&1) || fail "LANGUAGE=de $program --help exits with $?"
  [[ $help == *"Aufruf"* ]] || fail "$program --help under LANGUAGE=de is not German: ${help%%$'\n'*}"
  if readelf -d "$exe" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
    fail "$program looks for libraries in the build tree"
  fi
done

# The menu entry starts an installed program and names an installed icon.
desktop="$root/share/applications/kestrel-update.desktop"
exec_line=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
icon_name=$(sed -n 's/^Icon=//p' "$desktop")
[[ -x $root/bin/$exec_line ]] || fail "the menu entry starts '$exec_line', which is not installed"
[[ -f $root/share/icons/hicolor/scalable/apps/$icon_name.svg ]] ||
  fail "the menu entry's icon '$icon_name' is not installed"

# The user's service of the watch starts the installed program, and is
# enabled only by the user (systemctl --user enable), into default.target.
unit="$root/lib/systemd/user/kestrel-update-watch.service"
unit_key() { sed -n "s/^$1=//p" "$unit"; }
[[ $(unit_key ExecStart) == "$prefix/bin/kestrel-update-cli watch" ]] ||
  fail "the watch service starts '$(unit_key ExecStart)'"
[[ -x $root/bin/kestrel-update-cli ]] || fail "the watch service's program is not installed"
[[ $(unit_key Restart) == on-failure ]] || fail "the watch service restarts '$(unit_key Restart)'"
[[ $(unit_key WantedBy) == default.target ]] ||
  fail "the watch service is wanted by '$(unit_key WantedBy)'"
# systemd's own check of the unit, pointed at the staged program; it needs
# no running systemd.
if command -v systemd-analyze >/dev/null; then
  mkdir -p "$work/units"
  sed "s|^ExecStart=$prefix/|ExecStart=$root/|" "$unit" >"$work/units/kestrel-update-watch.service"
  if ! systemd-analyze verify --man=no "$work/units/kestrel-update-watch.service" \
      >"$work/unit.log" 2>&1 || [[ -s $work/unit.log ]]; then
    fail "systemd-analyze verify finds fault with the watch service:"
    cat "$work/unit.log"
  fi
else
  echo "note: systemd-analyze is not installed; the watch service is not verified by it"
fi

# The commands a program's --help lists (none for the window).
help_commands() {
  "$root/bin/$1" --help | sed -n '/^Commands:/,/^$/p' | sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p'
}
# Every option a program's help names, its commands' help included.
help_options() {
  {
    "$root/bin/$1" --help
    for command in $(help_commands "$1"); do "$root/bin/$1" "$command" --help; done
  } | grep -oE -- '(^|[ ,])--?[a-z][a-z0-9-]*' | sed 's/^[ ,]//' | sort -u
}

# The metainfo describes the installed window, and validates.
metainfo="$root/share/metainfo/example.brenntal.kestrel_update.metainfo.xml"
grep -qF "<launchable type=\"desktop-id\">kestrel-update.desktop</launchable>" "$metainfo" ||
  fail "the metainfo does not launch the installed menu entry"
if command -v appstreamcli >/dev/null; then
  if ! appstreamcli validate --no-net --pedantic "$metainfo" >"$work/appstream.log" 2>&1 ||
      grep -qE '^[EW]:' "$work/appstream.log"; then
    fail "appstreamcli validate --no-net finds errors or warnings in the metainfo:"
    cat "$work/appstream.log"
  fi
else
  echo "note: appstreamcli is not installed; the metainfo is not validated"
fi

# --- manual pages -----------------------------------------------------------
for program in kestrel-update-cli kestrel-update; do
  page="$root/share/man/man1/$program.1.gz"
  rendered=$(MANWIDTH=200 man --warnings -l "$page" 2>"$work/man-warnings")
  if [[ -s $work/man-warnings ]]; then
    fail "$program(1) renders with warnings:"
    cat "$work/man-warnings"
  fi
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS SETTINGS "EXIT STATUS" ENVIRONMENT FILES; do
    grep -qx "$section" <<<"$rendered" || fail "$program(1) has no section $section"
  done
  grep -q "Kestrel Updater $version" <<<"$rendered" || fail "$program(1) does not give the version"
  grep -q '@' <<<"$(zcat "$page" | grep -v '^\.\\"')" && fail "$program(1) has a value the build did not fill in"
  for option in $(help_options "$program"); do
    grep -qF -- "$option" <<<"$rendered" || fail "$program(1) does not describe $option of --help"
  done
  for command in $(help_commands "$program"); do
    grep -qE "^ +$command( |$)" <<<"$rendered" || fail "$program(1) does not describe $command"
  done
done

# --- shell completions ----------------------------------------------------
bash_dir="$root/share/bash-completion/completions"
# The candidates bash offers for a command line (completed at its end), one
# per line, sorted, as bash-completion would load and run the installed file.
bash_candidates() {
  local line=$1
  (cd "$work/cwd" && bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion || exit 1
    read -ra words <<<"$2"
    [[ $2 == *" " ]] && words+=("")
    source "$1/${words[0]}" || exit 1
    COMP_LINE=$2 COMP_POINT=${#2} COMP_WORDS=("${words[@]}") COMP_CWORD=$((${#words[@]} - 1))
    COMP_TYPE=9 COMP_KEY=9
    function=$(complete -p "${words[0]}" | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
    "$function" "${words[0]}" "${words[COMP_CWORD]}" "${words[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"
  ' _ "$bash_dir" "$line" | sed 's|/$||' | sort | tr '\n' ' ' | sed 's/ $//')
}
mkdir -p "$work/cwd/card" && touch "$work/cwd/notes.txt"
# Serials are offered from the installed program's list of a map database of
# two serials (the program makes the database; sqlite3 fills it).
export PATH="$root/bin:$PATH" XDG_DATA_HOME="$work/xdg" XDG_STATE_HOME="$work/xdg" XDG_CACHE_HOME="$work/xdg"
"$root/bin/kestrel-update-cli" list >/dev/null || fail "kestrel-update-cli list exits with $?"
sqlite3 "$work/xdg/KestrelUpdater/KestrelUpdate.db" \
  "INSERT INTO maps (Serial,Class,Date) VALUES ('ABC12345','Alps 2024',1765000000),
   ('KES00042','Austria South',1765000000);" || fail "sqlite3 could not fill the map database"
while IFS='|' read -r line want; do
  got=$(bash_candidates "$line")
  [[ $got == "$want" ]] || fail "bash completion of '$line': '$got', expected '$want'"
done <<'EOF'
kestrel-update-cli |cache check delete devices eject help list update verify watch
kestrel-update-cli u|update
kestrel-update-cli --service-host h |cache check delete devices eject help list update verify watch
kestrel-update-cli -q d|delete devices
kestrel-update-cli check ABC --|--ca-file --cache-limit --data-host --dem-md5 --dest --hdr-md5 --help --json --metered-limit --parallel-transfers --quiet --service-host --service-http-port --service-https-port --text-time-limit --verbose
kestrel-update-cli help |cache check delete devices eject help list update verify watch
kestrel-update-cli help list |
kestrel-update-cli list --j|--json
kestrel-update-cli list --se|--serials --service-host --service-http-port --service-https-port
kestrel-update-cli delete |ABC12345 KES00042
kestrel-update-cli delete K|KES00042
kestrel-update-cli -v update A|ABC12345
kestrel-update-cli check --dest card |ABC12345 KES00042
kestrel-update-cli verify --dest=card --json |ABC12345 KES00042
kestrel-update-cli update ABC12345 |
kestrel-update-cli delete ABC12345 |
kestrel-update-cli devices --w|--watch
kestrel-update-cli watch --o|--once
kestrel-update-cli eject --de|--dem-md5 --dest
kestrel-update-cli update ABC --f|--force
kestrel-update-cli update ABC --dest |card
kestrel-update-cli update ABC --dest=c|card
kestrel-update-cli update ABC --ca-file |card notes.txt
kestrel-update-cli update ABC --acc|--accept-licence --accept-license
kestrel-update-cli list --d|--data-host --dem-md5
kestrel-update-cli --v|--verbose --version
kestrel-update --s|--serial --service-host --service-http-port --service-https-port
kestrel-update --dest |card
EOF

# Both shells offer every command and option of the help.
for program in kestrel-update-cli kestrel-update; do
  for word in $(help_commands "$program") $(help_options "$program"); do
    grep -qE -- "(^|[^a-z-])$word([^a-z-]|$)" "$bash_dir/$program" ||
      fail "bash completion of $program lacks $word"
    grep -qE -- "(^|[^a-z-])$word([^a-z-]|$)" "$root/$zsh_dir/_$program" ||
      fail "zsh completion of $program lacks $word"
  done
  zsh -n "$root/$zsh_dir/_$program" || fail "zsh completion of $program does not parse"
done

# --- the Debian package -----------------------------------------------------
if ! (cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package") \
    >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  fail "cpack could not build the package"
else
  deb=$(ls "$work"/package/kestrel-updater_"$version"-1_*.deb)
  packaged=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed "s|^\.$prefix/||" | sort)
  if [[ $packaged != "$expected" ]]; then
    fail "the package's files differ from the expected ones:"
    diff <(echo "$expected") <(echo "$packaged")
  fi
  depends=$(dpkg-deb --field "$deb" Depends)
  for needed in qt6-qpa-plugins libqt6svg6 ca-certificates libqt6widgets6 libcurl4 libsqlite3-0 \
      libexpat1 libjpeg62-turbo libssl3 libsystemd0; do
    grep -qE "(^|, )$needed( |,|$)" <<<"$depends" || fail "the package does not depend on $needed"
  done
  # Shipped without debugging information.
  dpkg-deb -x "$deb" "$work/unpacked"
  for program in kestrel-update-cli kestrel-update; do
    readelf -S "$work/unpacked$prefix/bin/$program" | grep -q '\.debug_info' &&
      fail "$program is packaged with debugging information"
  done

  # Debian's checks. A package is made for /usr (scripts/package); a build
  # for another prefix is packaged for /usr once more for them.
  if command -v lintian >/dev/null; then
    lintian_deb=$deb
    if [[ $prefix != /usr ]]; then
      if (cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package-usr" \
          -D CPACK_PACKAGING_INSTALL_PREFIX=/usr) >"$work/cpack-usr.log" 2>&1; then
        lintian_deb=$(ls "$work"/package-usr/kestrel-updater_*.deb)
      else
        cat "$work/cpack-usr.log"
        fail "cpack could not build the package for /usr"
        lintian_deb=
      fi
    fi
    if [[ -n $lintian_deb ]] &&
        ! lintian --fail-on error,warning "$lintian_deb" >"$work/lintian.log" 2>&1; then
      fail "lintian finds errors or warnings in the package:"
      cat "$work/lintian.log"
    fi
  else
    echo "note: lintian is not installed; the package is not checked by it"
  fi
fi

if [[ $failures -gt 0 ]]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "installation and package as expected"
