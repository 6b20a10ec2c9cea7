#!/usr/bin/env bash
# check-shared-folder-calls.sh - fails when a module that works in the shared
# folders (SinkDrop, in, out) reaches a file by a path the system resolves on
# its own: a raw open, rename, unlink, mkdir, stat, opendir, a C++ stream on a
# path or a std::filesystem step. Below the shared folders every such step
# goes through the file layer (platform/files/shared_folders.h and the calls
# built on it), which resolves the path from a held folder descriptor and
# never follows a link another account put there.
#
# A call on a folder no other account can write (the machine root, the
# program's own folder, temp) may stay raw when its line says so with the
# comment "// private folder" and why; an *at call on a folder descriptor the
# file layer handed out says "// held folder". Tests are not checked.
#
# Usage: scripts/check-shared-folder-calls.sh [TREE]  (default: the
# repository this script is in). Prints each offending line and exits 1, or
# prints how many files it read and exits 0.
set -euo pipefail
case "${1:-}" in
-h | --help)
  sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
  ;;
esac
top=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$top"

dirs=(gateway sms service app platform/jobfile platform/notifications platform/mailclient platform/log)
calls='(^|[^_[:alnum:].>])(::)?(open|openat|fopen|freopen|creat|rename|renameat|renameat2|unlink|unlinkat|remove|mkdir|mkdirat|rmdir|opendir|stat|lstat|fstatat|link|linkat|symlink|truncate|chmod|chown|lchown|access|realpath)[[:space:]]*\('
streams='std::(i|o)?fstream[[:space:]]*[[:alnum:]_]*[[:space:]]*[({]|std::(i|o)?fstream[[:space:]]*\('
filesystem='(fs|std::filesystem)::(remove|remove_all|create_directory|create_directories|rename|copy|copy_file|exists|is_directory|is_regular_file|is_symlink|status|symlink_status|directory_iterator|recursive_directory_iterator|permissions|resize_file|file_size|last_write_time|canonical|weakly_canonical)[[:space:]]*[({]'

files=$(git ls-files -- "${dirs[@]}" | grep -E '\.(cpp|h)$' | grep -v -E '(^|/)tests?/|_test\.cpp$|/simulator/' || true)
bad=$(printf '%s\n' $files | xargs -r grep -n -H -E "$calls|$streams|$filesystem" |
  grep -v -E ':[0-9]+:[[:space:]]*(//|/?\*)' | grep -v -F -e '// private folder' -e '// held folder' || true)
if [ -n "$bad" ]; then
  echo "Path-based file calls outside the file layer (use platform/files/shared_folders.h, or mark a private folder):"
  printf '%s\n' "$bad"
  exit 1
fi
echo "shared-folder calls: $(printf '%s\n' $files | wc -l) files read, every file step goes through the file layer"
