#!/usr/bin/env bash
# The agent half of the demo: a Cursor-style install script and package served by
# the demo server, and demo stand-ins for the programs the agent phase starts, so
# that a newcomer can tick an agent and watch its whole phase without any real
# vendor being reached. Nothing here fetches or runs a real installer or agent.
#   scripts/demo-agent-stand-ins.sh SITE_DIR DEMO_BASE SANDBOX_DIR DEMO_HOME
# SITE_DIR is the demo server's document root, DEMO_BASE its address
# (https://localhost:PORT), SANDBOX_DIR receives the stand-in programs:
#   SANDBOX_DIR/system-root/System32/WindowsPowerShell/v1.0/powershell.exe
#   SANDBOX_DIR/system-root/cmd.exe
# which the demo's program finds through SystemRoot and ComSpec, as on Windows.
# DEMO_HOME is the demo profile: what an earlier demo installed there is removed,
# so that every start installs the agents again, and the stand-in registry in it
# gets the Environment key every Windows account has.
#
# The Cursor package's launcher is a batch file that both command interpreters
# read (cmd.exe on Windows, the shell on the Linux stand-in), so its sign-in
# succeeds on either lane.
set -euo pipefail
site=$1
base=$2
sandbox=$3
home=$4

rm -rf "$sandbox"
root=$sandbox/system-root
mkdir -p "$root/System32/WindowsPowerShell/v1.0" "$site/claude" "$site/cursor"

# What every demo agent does when asked to sign in: says so and succeeds.
cat >"$sandbox/demo-agent-stand-in" <<'SH'
#!/bin/sh
# Demo stand-in for an agent tool. A real tool would open a browser page to sign in.
echo "[demo stand-in] $(basename "$0") $*: pretending the browser sign-in finished."
sleep 1
exit 0
SH

# "Installs" an agent by placing the demo agent where Quarn Setup looks for it.
cat >"$sandbox/demo-place-agent" <<SH
#!/bin/sh
# Demo stand-in for an installer's work: copies the demo agent to \$1.
echo "[demo stand-in] installing: \$1"
mkdir -p "\$(dirname "\$1")" && cp "$sandbox/demo-agent-stand-in" "\$1" && chmod +x "\$1"
sleep 2
SH

cat >"$root/System32/WindowsPowerShell/v1.0/powershell.exe" <<SH
#!/bin/sh
# Demo stand-in for Windows PowerShell running Anthropic's or Cursor's install
# script (-NoProfile -Command "irm ... | iex"). It downloads and runs nothing.
echo "[demo stand-in] powershell.exe \$*"
case "\$3" in
  *"/install.ps1 | iex") exec "$sandbox/demo-place-agent" "\$HOME/.local/bin/claude.exe" ;;
  *"/install?win32=true"*)
    exec "$sandbox/demo-place-agent" "\${XDG_DATA_HOME:-\$HOME/.local/share}/cursor-agent/versions/demo/cursor-agent.cmd" ;;
esac
echo "[demo stand-in] not an install command this demo knows" >&2
exit 1
SH

cat >"$root/cmd.exe" <<SH
#!/bin/sh
# Demo stand-in for the command interpreter running "npm i -g @openai/codex".
echo "[demo stand-in] cmd.exe \$*"
[ "\$*" = "/c npm i -g @openai/codex" ] || { echo "[demo stand-in] not a command this demo knows" >&2; exit 1; }
exec "$sandbox/demo-place-agent" "\${XDG_CONFIG_HOME:-\$HOME/.config}/npm/codex.cmd"
SH
chmod +x "$sandbox/demo-agent-stand-in" "$sandbox/demo-place-agent" "$root/cmd.exe" \
  "$root/System32/WindowsPowerShell/v1.0/powershell.exe"

# Served, so that the address in the shown Claude Code command leads somewhere.
cat >"$site/claude/install.ps1" <<'PS'
# Demo stand-in for Claude Code's install script. The demo's PowerShell stand-in never runs it.
Write-Host "This is the Quarn Setup demo; nothing is installed."
PS

# Cursor's install script shape: the two assignments the program reads, and the
# package in the folder layout it expects (dist-package at the top).
cat >"$site/cursor/install" <<PS
# Demo stand-in for Cursor's install script: only these two values are read.
\$downloadUrl = '$base/cursor/lab/2025.01.01-demo/'
\$version = '2025.01.01-demo'
Write-Host "Installing cursor-agent \$version"
PS
/usr/bin/python3 - "$site/cursor/lab/2025.01.01-demo/windows/x64/agent-cli-package.zip" <<'PY'
import os, sys, zipfile
path = sys.argv[1]
os.makedirs(os.path.dirname(path), exist_ok=True)
# The shell runs the first line (":" does nothing) and exits; cmd.exe skips it as
# a label and runs the rest. The "#" keeps the line end's CR out of the shell's way.
said = "[demo stand-in] cursor-agent %s: pretending the browser sign-in finished."
agent = (":; echo \"%s\"; sleep 1; exit 0 #\r\n"
         "@rem Demo stand-in for the Cursor agent's launcher.\r\n"
         "@echo %s\r\n"
         "@exit /b 0\r\n") % (said % "$*", said % "%*")
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
    archive.writestr("dist-package/cursor-agent.cmd", agent)
    archive.writestr("dist-package/cursor-agent.ps1", "# Demo stand-in for the Cursor agent's PowerShell launcher.\n")
    archive.writestr("dist-package/README.txt", "Quarn Setup demo stand-in for Cursor's agent package.\n")
PY

# What an earlier demo installed goes; HKEY_CURRENT_USER\Environment gets the
# expandable Path a new Windows account has, once.
rm -rf "$home/.local/bin/claude.exe" "$home/.config/npm" "$home/.local/share/cursor-agent"
registry=$home/.config/quarn-setup-registry/current-user
if [ ! -f "$registry" ]; then
  mkdir -p "$(dirname "$registry")"
  /usr/bin/python3 - "$registry" <<'PY'
import sys
path = "%USERPROFILE%\\AppData\\Local\\Microsoft\\WindowsApps;"
with open(sys.argv[1], "w") as f:
    f.write("quarn-setup registry 1\nkey Environment\nvalue Path 2 %s\n" % (path + "\0").encode("utf-16-le").hex())
PY
fi
