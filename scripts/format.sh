#!/usr/bin/env bash
# Formats every C++ source and header of the repository (the files git tracks) with the
# repository's .clang-format.
#   scripts/format.sh           rewrites the files that are not formatted
#   scripts/format.sh --check   changes nothing; names the files that are not formatted
#                               and exits 1 when there is one
# CLANG_FORMAT names the program (default clang-format-14, Debian 12's, else clang-format).
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
case ${1-} in
'') ;;
--check) check=1 ;;
*)
    echo "usage: scripts/format.sh [--check]" >&2
    exit 2
    ;;
esac

tool=${CLANG_FORMAT:-}
if [ -z "$tool" ]; then
    if command -v clang-format-14 >/dev/null; then
        tool=clang-format-14
    else
        tool=clang-format
    fi
fi
command -v "$tool" >/dev/null || {
    echo "format.sh: $tool not found (scripts/deps.sh installs clang-format)" >&2
    exit 2
}

mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h' '*.hpp' '*.cc' '*.cxx')
[ ${#files[@]} -gt 0 ] || exit 0

if [ $check = 0 ]; then
    printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$(nproc)" "$tool" -i --style=file
    exit 0
fi

# --dry-run -Werror fails on a file whose formatting would change.
bad=()
for f in "${files[@]}"; do
    "$tool" --dry-run -Werror --style=file "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
    echo "Not formatted (bash scripts/format.sh fixes them):" >&2
    printf '  %s\n' "${bad[@]}" >&2
    exit 1
fi
