#!/usr/bin/env bash
# Each man page's options are its program's --help: the options named in the page's OPTIONS
# section are exactly those its program's --help names (the build writes the pages from
# --help; this catches a page that was not made again, or a generator that drops a line).
set -euo pipefail
B=${KVB_BUILD:?}
fails=0
options() { grep -oE -- '(^|[^a-z])--?[a-z][a-z0-9-]*' | grep -oE -- '--?[a-z][a-z0-9-]*' | sort -u; }
for prog in kvbstation kvb-records kvb-handset-sim kvb-panel; do
    page=$B/man/$prog.1
    [ -s "$page" ] || { echo "FAIL: no man page $page"; fails=$((fails + 1)); continue; }
    # The OPTIONS section as text: roff's \- is a minus, font changes are dropped.
    from_page=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$page" | sed 's/\\-/-/g; s/\\f[BIR]//g' | options)
    from_help=$("$B/$prog" --help | options)
    if [ "$from_page" != "$from_help" ]; then
        echo "FAIL: $prog(1) and $prog --help name different options:"
        diff <(echo "$from_page") <(echo "$from_help") | sed 's/^/  /' || true
        fails=$((fails + 1))
    fi
    # Every item of --help (an option or command with its arguments) is a tag of the page.
    while IFS= read -r line; do
        words=$(echo "$line" | tr -s ' ' | sed 's/^ //')
        [ -z "$words" ] && continue
        text=$(sed 's/\\-/-/g; s/\\f[BIR]//g; s/\\e/\\/g; s/^\\&//' "$page" | tr '\n' ' ' | tr -s ' ')
        case "$text" in
        *"$words"*) ;;
        *) echo "FAIL: $prog(1) lacks: $words"; fails=$((fails + 1)) ;;
        esac
    done < <("$B/$prog" --help | grep -E '^  [^ ]' | sed 's/^ *//; s/   .*//')
    # An item's tag ends in two blanks or the line: one blank would run the tag into its text.
    while IFS= read -r line; do
        echo "FAIL: $prog --help: an option runs into its text: $line"
        fails=$((fails + 1))
    done < <("$B/$prog" --help | grep -E '^  --?[a-z]' | grep -vE '^  [^ ].*[^ ]   ' |
        grep -E '^  [^ ]+( [^ ]+)* [a-z][a-z]+ [a-z]+ [a-z]+' || true)
    # The rendered SYNOPSIS: the program and its arguments on one line.
    if command -v man >/dev/null; then
        syn=$(MANWIDTH=200 man -l "$page" 2>/dev/null | sed -n '/^SYNOPSIS/,/^[A-Z]/p' | sed '1d;$d' |
            grep -c .)
        [ "$syn" -eq 1 ] || { echo "FAIL: $prog(1)'s SYNOPSIS takes $syn lines"; fails=$((fails + 1)); }
    fi
    echo "$prog(1): $(echo "$from_page" | wc -l) options, as --help"
done
exit "$fails"
