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
# A development install: the install settings and an empty plug-in manifest, unless already there.
install="$here/build/release/app"
[ -e "$install/system.yaml" ] || cp "$here/app/install/system.yaml" "$install/system.yaml"
mkdir -p "$install/Plugins"
[ -e "$install/Plugins/plugin-manifest.json" ] || cp "$here/app/install/Plugins/plugin-manifest.json" "$install/Plugins/"
exec "$install/OmbrelClient" "${args[@]}"
