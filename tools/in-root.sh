#!/usr/bin/env bash
# Runs a command inside the project's Debian 13 root (created on first use).
# The repository's parent folder is bind-mounted at the same path, so ../shared
# is visible and paths agree inside and out; the command runs in the current
# directory.  All mounts live in a private mount namespace and vanish with it.
# The environment inside is fresh: it keeps only what the project's scripts
# read, the OpenMP settings users set to size or pace the threads
# (OMP_NUM_THREADS, OMP_THREAD_LIMIT, OMP_DYNAMIC, OMP_WAIT_POLICY,
# GOMP_SPINCOUNT), and puts the built modules on the interpreter's path:
# $QTK_MODULE_DIR when set, else this checkout's build/python.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
parent=$(dirname "$repo")
ROOT=${QTK_ROOT:-/opt/qtk-trixie-root}
export QTK_ROOT=$ROOT

"$here/make-root.sh"

[ $# -gt 0 ] || set -- bash
keep=()
for name in OMP_NUM_THREADS OMP_THREAD_LIMIT OMP_DYNAMIC OMP_WAIT_POLICY GOMP_SPINCOUNT \
            CI BUILD_DIR QTK_ONLY QTK_MODULE_DIR; do
    if [ -n "${!name:-}" ]; then keep+=("$name=${!name}"); fi
done
keep+=("PYTHONPATH=${QTK_MODULE_DIR:-$repo/build/python}")
exec unshare --mount --propagation private -- bash -c '
    set -e
    root=$1 parent=$2 cwd=$3 nkeep=$4; shift 4
    keep=("${@:1:nkeep}"); shift "$nkeep"
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    mkdir -p "$root$parent"
    mount --rbind "$parent" "$root$parent"
    exec chroot "$root" /usr/bin/env -i \
        HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 TERM="${TERM:-dumb}" "${keep[@]}" \
        bash -c "cd \"\$0\" && exec \"\$@\"" "$cwd" "$@"
' bash "$ROOT" "$parent" "$PWD" "${#keep[@]}" "${keep[@]}" "$@"
