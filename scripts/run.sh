#!/usr/bin/env bash
# Builds the back end and runs it in the foreground; arguments go to the executable ("--headless" is
# added unless given: no UI process is launched here). Stop it with Ctrl-C (SIGINT) or SIGTERM.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/build.sh" "$here/build/release" -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF
args=("$@")
case " ${args[*]-} " in
  *" --headless "*) ;;
  *) args+=("--headless") ;;
esac
# A development install: the install settings unless already there; the build writes the plug-in
# manifest (every plug-in of the build and what it depends on) into Plugins/ beside the executable.
install="$here/build/release/app"
[ -e "$install/system.yaml" ] || cp "$here/app/install/system.yaml" "$install/system.yaml"
exec "$install/OmbrelClient" "${args[@]}"
