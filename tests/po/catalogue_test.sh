#!/usr/bin/env bash
# The catalogues hold every text the sources mark, each translated:
# po/kestrel-updater.pot is what po/extract-texts makes of the sources now
# (no text missing, none left over), every .po translates every text of it
# (none untranslated or fuzzy) with the same %1, %2 ... as the English, and
# msgfmt --check accepts it.
#   catalogue_test.sh SOURCE_DIR
set -uo pipefail
root=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-po-XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

"$root/po/extract-texts" "$work/fresh.pot" || fail "po/extract-texts"
pot="$root/po/kestrel-updater.pot"
msgcmp --use-untranslated "$pot" "$work/fresh.pot" ||
  fail "po/kestrel-updater.pot lacks texts the sources mark (cmake --build build --target kestrel-pot)"
msgcmp --use-untranslated "$work/fresh.pot" "$pot" ||
  fail "po/kestrel-updater.pot holds texts the sources no longer mark (--target kestrel-pot)"

for po in "$root"/po/*.po; do
  name=${po#"$root/"}
  msgfmt --check --output-file=/dev/null "$po" || fail "msgfmt --check $name"
  msgcmp "$po" "$work/fresh.pot" || fail "$name leaves texts untranslated or fuzzy"
  # Each form keeps every value the English shows.
  msgexec --input="$po" sh -c '
    [ -z "$MSGEXEC_MSGID" ] && exit 0
    english=$MSGEXEC_MSGID
    [ "${MSGEXEC_PLURAL_FORM:-0}" -gt 0 ] && english=$MSGEXEC_MSGID_PLURAL
    want=$(printf "%s" "$english" | grep -o "%[1-9]" | sort -u)
    have=$(grep -o "%[1-9]" | sort -u)
    [ "$want" = "$have" ] || { echo "placeholders differ: $MSGEXEC_MSGID" >&2; exit 1; }' ||
    fail "$name changes the placeholders of a text"
done
[[ $status -eq 0 ]] && echo "catalogues: complete"
exit $status
